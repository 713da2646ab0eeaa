/*
 * Migrates project databases one at a time, each over a connection opened for that call. A single
 * migration resolves and validates the path and readies the file. It runs the former backend's
 * compatibility pass only when an alembic_version table exists, then applies the embedded project
 * migrations. A failed pass, or a failed check for that table, is only logged. The bulk run lists
 * the projects directory and migrates each subdirectory whose name is valid UTF-8, counting
 * successes and failures.
 */
#include "db/project_databases.hpp"

#include <filesystem>
#include <system_error>

#include "db/alembic_compat.hpp"
#include "db/migrations.hpp"
#include "db/paths.hpp"
#include "db/schema.hpp"
#include "util/io_error.hpp"
#include "util/logging.hpp"
#include "util/text.hpp"

namespace corvane::db {
namespace {

constexpr const char* kTarget = "corvane::db";

// The path with bytes that are not UTF-8 written as \x escapes.
std::string escaped_path(const std::string& bytes) {
  std::string out = "\"";
  size_t i = 0;
  while (i < bytes.size()) {
    size_t len = 1;
    const auto c = static_cast<unsigned char>(bytes[i]);
    // The lead byte sets the sequence length: for example, 0xE2 gives 3, so three bytes are
    // checked together. Bytes below 0xC0, including stray continuation bytes, count as 1.
    if (c >= 0xF0) len = 4;
    else if (c >= 0xE0) len = 3;
    else if (c >= 0xC0) len = 2;
    // A high byte whose sequence is cut short or invalid is written as one escape, and the scan
    // moves on a single byte; for example, a lone 0xFF becomes \xff.
    if (c >= 0x80 && (i + len > bytes.size() || !text::is_valid_utf8(std::string_view(bytes).substr(i, len)))) {
      static constexpr char kHex[] = "0123456789abcdef";
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
      ++i;
      continue;
    }
    // Quotes and backslashes are escaped so the quoted result reads back unambiguously.
    if (bytes[i] == '"' || bytes[i] == '\\') out += '\\';
    out.append(bytes, i, len);
    i += len;
  }
  return out + "\"";
}

}  // namespace

DbResult<void> migrate_project_database(std::string_view project_id, const ConnectionOptions& options) {
  const std::string id(project_id);
  CORVANE_INFO(kTarget, "Running migrations for project: ", id);
  auto path = get_project_db_path(project_id);
  if (!path) return err(std::move(path).error());
  if (auto dir = prepare_database_file(*path); !dir) return dir;

  auto connection = Connection::open(*path, options);
  if (!connection) return err(DbError::connection(std::move(connection).error()));

  auto former = table_exists(*connection, "alembic_version");
  // A failed existence check becomes pass's error, so it takes the same warning path as a failed
  // pass.
  DbResult<void> pass = former ? (*former ? db::project_compatibility_pass(*connection, project_id)
                                          : DbResult<void>{})
                               : DbResult<void>(err(std::move(former).error()));
  if (!pass) {
    CORVANE_WARN(kTarget, "Project ", id, " pre-migration compatibility check failed: ", pass.error().display(),
                 ". Continuing with the embedded migrations.");
  }

  // Runs even after that warning, so the embedded migrations always get their chance.
  auto applied = run_pending_migrations(*connection, project_migrations());
  if (!applied) {
    return err(DbError::migration("Failed to run project migrations for " + id + ": " + applied.error()));
  }
  CORVANE_INFO(kTarget, "✓ Project migrations completed for: ", id);
  return {};
}

DbResult<void> migrate_all_project_databases(const ConnectionOptions& options) {
  auto projects = get_projects_dir();
  if (!projects) return err(std::move(projects).error());
  std::error_code ec;
  // ec is not checked here, so a failing existence check is also treated as an absent directory
  // and succeeds.
  if (!std::filesystem::exists(*projects, ec)) {
    CORVANE_INFO(kTarget, "Projects directory does not exist yet, skipping project migrations");
    return {};
  }
  CORVANE_INFO(kTarget, "Discovering and migrating all project databases...");

  std::filesystem::directory_iterator entries(*projects, ec);
  if (ec) return err(DbError::path("Failed to read projects directory: " + os_error_text(ec.value())));

  size_t migrated = 0;
  size_t errors = 0;
  for (auto it = entries; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    std::error_code type_ec;
    // An entry whose type cannot be read counts as a non-directory and is skipped.
    if (!it->is_directory(type_ec)) continue;
    const std::string name = it->path().filename().string();
    // A name that is not valid UTF-8 is skipped with a warning and is not counted as an error.
    if (!text::is_valid_utf8(name)) {
      CORVANE_WARN(kTarget, "Invalid project directory name: ", escaped_path(it->path().string()));
      continue;
    }
    if (auto result = migrate_project_database(name, options); result) {
      ++migrated;
    } else {
      CORVANE_ERROR(kTarget, "Failed to migrate project ", name, ": ", result.error().display());
      ++errors;
    }
  }
  // A failed step ends the listing (the iterator cannot go on).
  if (ec) CORVANE_WARN(kTarget, "Failed to read directory entry: ", os_error_text(ec.value()));

  CORVANE_INFO(kTarget, "✓ Migrated ", migrated, " project databases (", errors, " errors)");
  // Only failed migrations count. For example, 3 migrated and 1 failed gives "1 project migrations
  // failed", while skipped entries and a broken listing still end in success.
  if (errors > 0) return err(DbError::migration(std::to_string(errors) + " project migrations failed"));
  return {};
}

}  // namespace corvane::db
