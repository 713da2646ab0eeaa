/*
 * Exercises the schema migration runner against temporary SQLite databases. It covers the global
 * and per-project migration sets, the version string derived from each migration's name, and the
 * __schema_migrations table that records applied versions. The helpers versions_of and recorded
 * turn a migration set and that table into comparable version lists, so a test can check exactly
 * which migrations were recorded and in what order. Some tests point the app data path at a temp
 * dir and call the top-level entry points. Others call run_pending_migrations directly on a
 * connection to a loose file, with no path resolution involved.
 */
#include "db/migrations.hpp"

#include <gtest/gtest.h>

#include "db/global_database.hpp"
#include "db/project_databases.hpp"
#include "support/db_support.hpp"
#include "support/test_support.hpp"
#include "util/logging.hpp"

namespace corvane::db {
namespace {

using testing::columns;
using testing::rows;
using testing::scalar;
using testing::schema_names;

// Keeps span order, while recorded() sorts by version. Comparing the two therefore only matches
// when a set is declared in ascending version order.
std::vector<std::string> versions_of(std::span<const Migration> set) {
  std::vector<std::string> versions;
  for (const auto& m : set) versions.push_back(migration_version(m.name));
  return versions;
}

std::vector<std::string> recorded(Connection& connection) {
  std::vector<std::string> versions;
  // Dereferencing row[0] relies on every recorded version being non-NULL.
  for (auto& row : rows(connection, "SELECT version FROM __schema_migrations ORDER BY version")) versions.push_back(*row[0]);
  return versions;
}

TEST(Migrations, VersionIsTheDatePartWithoutHyphens) {
  // The version is the timestamp part before the underscore with its hyphens removed. The
  // descriptive suffix is dropped.
  EXPECT_EQ(migration_version("2026-01-22-200536-0000_create_project_table"), "202601222005360000");
  // These sizes are pinned because later tests index all[3] to all[5] and expect six applied
  // migrations. Adding a migration means updating those tests as well.
  EXPECT_EQ(global_migrations().size(), 6u);
  EXPECT_EQ(project_migrations().size(), 5u);
}

TEST(Migrations, EmptyDirectoryReachesTheFullSchemaAndASecondRunChangesNothing) {
  testing::TempDir dir;
  testing::use_app_data(dir.path());
  auto* log = log::capture();
  // Both entry points run twice. The second pass must find every version already recorded,
  // succeed, and leave the schema checked below unchanged.
  for (int run = 0; run < 2; ++run) {
    ASSERT_TRUE(run_global_migrations());
    ASSERT_TRUE(migrate_project_database("p1"));
  }
  EXPECT_TRUE(log->contains("Running global database migrations..."));
  EXPECT_TRUE(log->contains("✓ Global database migrations completed successfully"));

  // The top-level runners derive their files from the app data path: the global file directly
  // under databases, and databases/projects/<id>/project.db for each project.
  auto global = testing::open_db(dir.path() / "databases" / "velmora_studio.db");
  // The full table set after all global migrations, including the bookkeeping table itself.
  EXPECT_EQ(schema_names(global, "table"),
            (std::vector<std::string>{"__schema_migrations", "conversation_artifacts", "conversation_messages",
                                      "conversation_summaries", "conversations", "dataviews", "eula_acceptance",
                                      "project", "project_data_views", "settings", "team", "user", "user_team"}));
  EXPECT_EQ(schema_names(global, "index"),
            (std::vector<std::string>{"idx_project_created_at", "idx_project_updated_at",
                                      "ix_conversation_artifacts_conversation_id", "ix_conversation_artifacts_message_id",
                                      "ix_conversation_messages_conversation_id", "ix_conversation_summaries_conversation_id",
                                      "ix_conversation_summaries_message_id", "ix_project_data_views_data_view_id",
                                      "ix_project_data_views_project_id", "ix_team_external_id",
                                      "ix_user_external_id_auth_method"}));
  // The execution columns come after the original artifact columns, so they are appended by a
  // later migration rather than declared with the table.
  EXPECT_EQ(columns(global, "conversation_artifacts"),
            (std::vector<std::string>{"id", "conversation_id", "message_id", "code", "name", "spec", "credentials",
                                      "created_at", "superseded_by", "execution_status", "execution_error",
                                      "executed_at"}));
  EXPECT_EQ(columns(global, "project"),
            (std::vector<std::string>{"id", "name", "description", "original_data_filename",
                                      "outline_components_created", "tags", "created_at", "updated_at", "team_id",
                                      "created_by"}));
  // Every global migration is recorded once, and none beyond them.
  EXPECT_EQ(recorded(global), versions_of(global_migrations()));

  auto project = testing::open_db(dir.path() / "databases" / "projects" / "p1" / "project.db");
  EXPECT_EQ(schema_names(project, "table"),
            (std::vector<std::string>{"__schema_migrations", "chart_suggestion", "component_metadata",
                                      "component_suggestion_link", "component_version", "deployment", "packages"}));
  EXPECT_EQ(schema_names(project, "index"),
            (std::vector<std::string>{"idx_component_metadata_key", "idx_component_metadata_status",
                                      "idx_component_metadata_type", "idx_component_suggestion_link_component",
                                      "idx_component_suggestion_link_suggestion", "idx_deployment_app_id",
                                      "idx_deployment_created_at", "idx_packages_project_id",
                                      "ix_component_version_component_id", "ix_component_version_edit_id",
                                      "ix_component_version_order_number", "ix_component_version_project_id"}));
  EXPECT_EQ(recorded(project), versions_of(project_migrations()));
}

TEST(Migrations, DefaultsOfTheProjectTable) {
  testing::TempDir dir;
  auto connection = testing::open_db(dir.path() / "g.db");
  ASSERT_TRUE(run_pending_migrations(connection, global_migrations()));
  // Inserting only the key shows the defaults the project table declares for every other checked
  // column.
  testing::exec(connection, "INSERT INTO project (id) VALUES ('p')");
  auto row = rows(connection, "SELECT name, description, outline_components_created, tags, created_at FROM project");
  ASSERT_EQ(row.size(), 1u);
  EXPECT_EQ(row[0][0], "");
  EXPECT_EQ(row[0][1], "");
  EXPECT_EQ(row[0][2], "0");
  EXPECT_EQ(row[0][3], "[]");
  // Only the length of created_at is checked, because its value depends on the clock.
  EXPECT_EQ(row[0][4]->size(), 19u);  // YYYY-MM-DD HH:MM:SS
}

TEST(Migrations, OnlyPendingOnesRunInOrder) {
  testing::TempDir dir;
  auto connection = testing::open_db(dir.path() / "g.db");
  const auto all = versions_of(global_migrations());
  // Applies just the first three migrations, leaving three pending.
  ASSERT_TRUE(run_pending_migrations(connection, global_migrations().first(3)));
  // A recorded version that matches no migration in the set. The run below must still succeed
  // around it.
  testing::exec(connection, "INSERT INTO __schema_migrations (version) VALUES ('199901010000000000')");
  auto applied = run_pending_migrations(connection, global_migrations());
  ASSERT_TRUE(applied) << applied.error();
  // The result lists only the versions applied in this run, in set order. The three earlier ones
  // and the unknown recorded version are excluded.
  EXPECT_EQ(*applied, (std::vector<std::string>{all[3], all[4], all[5]}));
  auto again = run_pending_migrations(connection, global_migrations());
  ASSERT_TRUE(again);
  // A run with nothing pending succeeds and returns an empty list.
  EXPECT_TRUE(again->empty());
}

TEST(Migrations, ExecutionColumnsAreAddedOnlyWhereMissing) {
  // A former database whose artifacts table already has one of the columns.
  testing::TempDir dir;
  auto connection = testing::open_db(dir.path() / "g.db");
  testing::exec(connection,
                "CREATE TABLE conversation_artifacts (id VARCHAR PRIMARY KEY, conversation_id VARCHAR, "
                "message_id VARCHAR, code TEXT, name TEXT, spec TEXT, credentials TEXT, created_at DATETIME, "
                "superseded_by VARCHAR, execution_status VARCHAR NOT NULL DEFAULT 'done');"
                "INSERT INTO conversation_artifacts (id) VALUES ('a1');");
  // The database has no __schema_migrations table, so all six migrations are pending. The
  // execution-columns migration must notice execution_status already exists; adding it again would
  // fail as a duplicate column.
  auto applied = run_pending_migrations(connection, global_migrations());
  ASSERT_TRUE(applied) << applied.error();
  EXPECT_EQ(applied->size(), 6u);
  // executed_at was still added, as the last column.
  EXPECT_EQ(columns(connection, "conversation_artifacts").back(), "executed_at");
  // The existing row keeps its value, so the present column was neither re-added nor reset.
  EXPECT_EQ(scalar(connection, "SELECT execution_status FROM conversation_artifacts"), "done");
}

TEST(Migrations, AFailingMigrationRollsBackAndStopsTheRun) {
  testing::TempDir dir;
  auto connection = testing::open_db(dir.path() / "g.db");
  // A view named like migration 4's index target makes its CREATE fail.
  testing::exec(connection, "CREATE VIEW team AS SELECT 1 AS id");
  auto applied = run_pending_migrations(connection, global_migrations());
  ASSERT_FALSE(applied);
  // The error names the failing migration by its full name, not just its version.
  EXPECT_NE(applied.error().find("2026-02-05-205630-0000_add_teams_support"), std::string::npos) << applied.error();
  const auto all = versions_of(global_migrations());
  // The first three migrations stay committed and recorded. The run stops at the failure, so
  // nothing after it is recorded either.
  EXPECT_EQ(recorded(connection), (std::vector<std::string>{all[0], all[1], all[2]}));
  // The user table that the failing migration would create is absent. This shows the failed
  // migration's earlier statements were rolled back together.
  EXPECT_EQ(scalar(connection, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'user'"), "0");
}

TEST(Migrations, ForeignKeysAreEnforced) {
  testing::TempDir dir;
  auto connection = testing::open_db(dir.path() / "g.db");
  ASSERT_TRUE(run_pending_migrations(connection, global_migrations()));
  // Neither referenced user nor team exists. The insert fails only because the connection enforces
  // foreign keys.
  EXPECT_FALSE(connection.exec("INSERT INTO user_team (user_id, team_id, role) VALUES ('nobody', 'none', 'x')"));
  testing::exec(connection,
                "INSERT INTO team (id, external_id) VALUES ('t1', 'T1');"
                "INSERT INTO \"user\" (id, external_id, auth_method) VALUES ('u1', 'U1', 'VELMORA_CLOUD');"
                "INSERT INTO user_team (user_id, team_id, role) VALUES ('u1', 't1', 'member');"
                "UPDATE \"user\" SET selected_team_id = NULL;"
                "DELETE FROM team WHERE id = 't1';");
  // The membership row went with its team, so user_team's team reference cascades on delete.
  EXPECT_EQ(scalar(connection, "SELECT COUNT(*) FROM user_team"), "0");
}

}  // namespace
}  // namespace corvane::db
