/*
 * Upgrades the global database at start-up. run_global_migrations resolves the path, makes the
 * directory and file, and opens one connection. It runs the pre-migration block and then the
 * embedded global migrations; the connection closes on return. Failures of the block are logged
 * and the migrations still run, so only path, open and migration failures are returned.
 */
#include "db/global_database.hpp"

#include "db/alembic_compat.hpp"
#include "db/migrations.hpp"
#include "db/paths.hpp"
#include "db/schema.hpp"
#include "util/logging.hpp"

namespace corvane::db {
namespace {

constexpr const char* kTarget = "corvane::db";

// A repair every database gets, then the former backend's pass.
DbResult<void> pre_migration_block(Connection& connection) {
  auto has_dataviews = table_exists(connection, "dataviews");
  if (!has_dataviews) return err(std::move(has_dataviews).error());
  // The migrations create dataviews only when it is missing, so an existing table never gains
  // use_duckdb through them; it is added here instead.
  if (*has_dataviews) {
    auto added = db::add_column_if_missing(connection, "dataviews", "use_duckdb",
                                                       "use_duckdb BOOLEAN NOT NULL DEFAULT 0");
    if (!added) return err(std::move(added).error());
  }
  auto former = table_exists(connection, "alembic_version");
  if (!former) return err(std::move(former).error());
  // Only a database that carries alembic_version gets the former backend's pass.
  if (*former) return db::global_compatibility_pass(connection);
  return {};
}

}  // namespace

DbResult<void> run_global_migrations(const ConnectionOptions& options) {
  CORVANE_INFO(kTarget, "Running global database migrations...");
  auto path = get_global_db_path();
  if (!path) return err(std::move(path).error());
  if (auto dir = prepare_database_file(*path); !dir) return dir;

  auto connection = Connection::open(*path, options);
  if (!connection) return err(DbError::connection(std::move(connection).error()));

  if (auto block = pre_migration_block(*connection); !block) {
    CORVANE_WARN(kTarget, kGlobalPreMigrationWarning, block.error().display(),
                 ". Continuing with the embedded migrations.");
  }

  auto applied = run_pending_migrations(*connection, global_migrations());
  if (!applied) return err(DbError::migration("Failed to run global migrations: " + applied.error()));

  CORVANE_INFO(kTarget, "✓ Global database migrations completed successfully");
  return {};
}

}  // namespace corvane::db
