/*
 * Tests run_global_migrations, the start-up pass that reshapes the global database
 * velmora_studio.db under the app data directory. The fixture points the app data path at a
 * temporary directory. create() writes a starting schema, marked as the former backend's by an
 * alembic_version table unless former is false, and prepare() runs the pass and reopens the file
 * for checks. The cases cover the three settings layouts, the EULA table, columns added to other
 * tables, a second run, and which failures only warn and which become the pass's result.
 */
#include "db/global_database.hpp"

#include <gtest/gtest.h>

#include "db/alembic_compat.hpp"
#include "db/migrations.hpp"
#include "db/schema.hpp"
#include "support/db_support.hpp"
#include "support/test_support.hpp"
#include "util/logging.hpp"

namespace corvane::db {
namespace {

using testing::columns;
using testing::Row;
using testing::rows;
using testing::scalar;

// The column order that settings ends with after a key-value or hybrid transform.
const std::vector<std::string> kSettingsColumns = {"id", "tb_client_url", "custom_ai_provider_url",
                                                   "privacy_mode_enabled", "user_context"};

// A database of the former backend: its migration tool's table plus `sql`.
class FormerGlobalDb : public ::testing::Test {
 protected:
  // Pointing the app data path at the temporary directory is what lets run_global_migrations find
  // path(); the log is cleared so contains() sees only this test's lines.
  void SetUp() override {
    testing::use_app_data(dir_.path());
    log_ = log::capture();
    log_->clear();
  }

  std::filesystem::path path() const { return dir_.path() / "databases" / "velmora_studio.db"; }

  // With former true the alembic_version table goes first and marks the file as the former
  // backend's; without it only the dataviews repair applies, as
  // OwnDatabaseGetsOnlyTheDataviewsRepair shows.
  void create(std::string_view sql, bool former = true) {
    testing::exec_file(path(), std::string(former ? "CREATE TABLE alembic_version (version_num VARCHAR(32));" : "") +
                                   std::string(sql));
  }

  // Runs the start-up preparation, which must succeed, and reopens the file.
  Connection prepare() {
    // A failed pass is reported but the file is still opened, so the test's own checks show what
    // state it left.
    auto result = run_global_migrations();
    EXPECT_TRUE(result) << result.error().display();
    return testing::open_db(path());
  }

  // Everything in the file: schema and rows of the tables the pass touches.
  std::vector<Row> dump(Connection& connection) {
    // Schema rows sorted by name followed by every row of the four touched tables, so two dumps
    // are equal only if nothing changed.
    auto all = rows(connection, "SELECT type, name, sql FROM sqlite_master ORDER BY name");
    for (const char* table : {"settings", "project", "eula_acceptance", "dataviews"}) {
      for (auto& row : rows(connection, std::string("SELECT * FROM ") + table)) all.push_back(row);
    }
    return all;
  }

  testing::TempDir dir_;
  log::CapturingLogger* log_ = nullptr;
};

// One row results, whose id comes from the first key-value row, or "default" for an empty table.
// Unset URL keys become "", while privacy_mode_enabled and user_context stay NULL unless a key
// sets them. data_sharing_manual_opt_in is inverted: "false" gives privacy 1, and "true" gives 0.
TEST_F(FormerGlobalDb, KeyValueSettingsBecomeOneRow) {
  struct Case {
    const char* rows;
    Row expected;
  };
  const Case cases[] = {
      {"('s1', 'tb_client_url', 'https://tb.example'), ('s2', 'privacy_mode_enabled', 'true')",
       {"s1", "https://tb.example", "", "1", std::nullopt}},
      {"('a', 'privacy_mode_enabled', 'no')", {"a", "", "", "0", std::nullopt}},
      {"('a', 'data_sharing_manual_opt_in', 'false')", {"a", "", "", "1", std::nullopt}},
      {"('a', 'data_sharing_manual_opt_in', 'true'), ('b', 'custom_ai_provider_url', 'http://ai')",
       {"a", "", "http://ai", "0", std::nullopt}},
      {"('a', 'user_context', '{\"role\":\"analyst\"}')", {"a", "", "", std::nullopt, "{\"role\":\"analyst\"}"}},
      {nullptr, {"default", "", "", std::nullopt, std::nullopt}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rows ? c.rows : "empty table");
    // Each case starts from no database file at all.
    std::filesystem::remove_all(dir_.path() / "databases");
    create(std::string("CREATE TABLE settings (id VARCHAR PRIMARY KEY, \"key\" VARCHAR, value VARCHAR);") +
           (c.rows ? std::string("INSERT INTO settings VALUES ") + c.rows + ";" : ""));
    auto connection = prepare();
    EXPECT_EQ(columns(connection, "settings"), kSettingsColumns);
    EXPECT_EQ(rows(connection, "SELECT * FROM settings"), std::vector<Row>{c.expected});
    EXPECT_TRUE(log_->contains("Transforming settings table from key-value → column format"));
  }
}

// Both layouts mix a key column with named columns. In the first, the row with a non-null key is
// dropped, leaving one 'x' row; in the second, columns the old table lacks come out NULL rather
// than the "" of the key-value transform.
TEST_F(FormerGlobalDb, HybridSettingsKeepTheirColumns) {
  struct Case {
    const char* table;
    const char* insert;
    std::vector<Row> expected;
  };
  const Case cases[] = {
      {"CREATE TABLE settings (id VARCHAR, \"key\" VARCHAR, value VARCHAR, tb_client_url VARCHAR, "
       "custom_ai_provider_url VARCHAR, privacy_mode_enabled BOOLEAN, user_context JSON)",
       "INSERT INTO settings VALUES ('x', NULL, NULL, 'https://tb', NULL, 1, '{}'), ('x', 'k', 'v', 'other', NULL, 0, NULL)",
       {{"x", "https://tb", std::nullopt, "1", "{}"}}},
      {"CREATE TABLE settings (id VARCHAR, \"key\" VARCHAR, tb_client_url VARCHAR, custom_ai_provider_url VARCHAR)",
       "INSERT INTO settings VALUES ('x', NULL, 'https://tb', 'http://ai')",
       {{"x", "https://tb", "http://ai", std::nullopt, std::nullopt}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.table);
    std::filesystem::remove_all(dir_.path() / "databases");
    create(std::string(c.table) + ";" + c.insert + ";");
    auto connection = prepare();
    EXPECT_EQ(columns(connection, "settings"), kSettingsColumns);
    EXPECT_EQ(rows(connection, "SELECT * FROM settings"), c.expected);
    EXPECT_TRUE(log_->contains("Transforming settings table from hybrid → clean column format"));
  }
}

// Privacy is filled only where it is NULL, as the inverse of data_sharing_manual_opt_in: on 1
// gives 0, off 0 gives 1, unset stays NULL, and 'kept' keeps its 1. Missing columns are appended
// after the existing ones, which stay in place.
TEST_F(FormerGlobalDb, ColumnSettingsGainTheInvertedPrivacyFlag) {
  create(
      "CREATE TABLE settings (id VARCHAR PRIMARY KEY, tb_client_url VARCHAR, data_sharing_manual_opt_in BOOLEAN);"
      "INSERT INTO settings (id, data_sharing_manual_opt_in) VALUES ('on', 1), ('off', 0), ('unset', NULL);");
  {
    // Opened in its own scope so this connection is closed before the pass runs.
    auto connection = testing::open_db(path());
    testing::exec(connection, "ALTER TABLE settings ADD COLUMN privacy_mode_enabled BOOLEAN;"
                              "INSERT INTO settings VALUES ('kept', NULL, 1, 1);");
  }
  auto connection = prepare();
  EXPECT_EQ(rows(connection, "SELECT id, privacy_mode_enabled FROM settings ORDER BY id"),
            (std::vector<Row>{{"kept", "1"}, {"off", "1"}, {"on", "0"}, {"unset", std::nullopt}}));
  EXPECT_EQ(columns(connection, "settings"),
            (std::vector<std::string>{"id", "tb_client_url", "data_sharing_manual_opt_in", "privacy_mode_enabled",
                                      "custom_ai_provider_url", "user_context"}));
  EXPECT_TRUE(log_->contains("Settings table has column format — ensuring all columns exist"));
}

// Without user_id the table is recreated and its row is lost (count 0); with user_id the row is
// kept. Either way the second column is no longer accepted_at.
TEST_F(FormerGlobalDb, EulaTableWithoutUserIdIsRecreated) {
  struct Case {
    const char* table;
    const char* count_after;
  };
  const Case cases[] = {
      {"CREATE TABLE eula_acceptance (id VARCHAR PRIMARY KEY, accepted_at DATETIME)", "0"},
      {"CREATE TABLE eula_acceptance (id VARCHAR PRIMARY KEY, user_id VARCHAR, accepted_at DATETIME)", "1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.table);
    std::filesystem::remove_all(dir_.path() / "databases");
    create(std::string(c.table) + "; INSERT INTO eula_acceptance (id, accepted_at) VALUES ('e', '2025-01-01');");
    auto connection = prepare();
    EXPECT_EQ(scalar(connection, "SELECT COUNT(*) FROM eula_acceptance"), c.count_after);
    EXPECT_NE(columns(connection, "eula_acceptance")[1], "accepted_at");
  }
}

TEST_F(FormerGlobalDb, MissingColumnsAreAddedWithTheirFormerDefinitions) {
  create(
      "CREATE TABLE project (id VARCHAR PRIMARY KEY, name VARCHAR NOT NULL, description VARCHAR NOT NULL,"
      " created_at TIMESTAMP NOT NULL, updated_at TIMESTAMP NOT NULL);"
      "INSERT INTO project VALUES ('p1', 'Sales', '', '2026-01-01 00:00:00', '2026-01-01 00:00:00');"
      "CREATE TABLE conversation_messages (id VARCHAR PRIMARY KEY, conversation_id VARCHAR, role TEXT,"
      " content TEXT, tool_calls TEXT, tool_call_id VARCHAR, created_at DATETIME);"
      "CREATE TABLE conversation_artifacts (id VARCHAR PRIMARY KEY, conversation_id VARCHAR, message_id VARCHAR,"
      " code TEXT, name TEXT, spec TEXT, credentials TEXT, created_at DATETIME);"
      "CREATE TABLE dataviews (id VARCHAR PRIMARY KEY, \"key\" VARCHAR, conversation_id VARCHAR, name VARCHAR,"
      " created_at DATETIME, updated_at DATETIME, code_updated_at DATETIME, spec VARCHAR, code VARCHAR,"
      " working_code VARCHAR, credentials TEXT);"
      "INSERT INTO dataviews (id) VALUES ('d1');");
  auto connection = prepare();
  EXPECT_EQ(columns(connection, "project"),
            (std::vector<std::string>{"id", "name", "description", "created_at", "updated_at",
                                      "original_data_filename", "outline_components_created", "tags", "team_id",
                                      "created_by"}));
  // tags is added as nullable JSON with default '[]', so the existing row reads "[]", and
  // outline_components_created reads "0".
  EXPECT_EQ(rows(connection, "SELECT type, \"notnull\", dflt_value FROM pragma_table_info('project') WHERE name = 'tags'"),
            (std::vector<Row>{{"JSON", "0", "'[]'"}}));
  EXPECT_EQ(rows(connection, "SELECT tags, outline_components_created FROM project"), (std::vector<Row>{{"[]", "0"}}));
  EXPECT_EQ(columns(connection, "conversation_messages").back(), "message_type");
  EXPECT_EQ(columns(connection, "conversation_artifacts"),
            (std::vector<std::string>{"id", "conversation_id", "message_id", "code", "name", "spec", "credentials",
                                      "created_at", "superseded_by", "execution_status", "execution_error",
                                      "executed_at"}));
  EXPECT_EQ(columns(connection, "dataviews"),
            (std::vector<std::string>{"id", "key", "conversation_id", "name", "created_at", "updated_at",
                                      "code_updated_at", "spec", "code", "working_code", "credentials", "use_duckdb",
                                      "artifact_id"}));
  // The existing dataviews row gets 0 for the added use_duckdb column.
  EXPECT_EQ(scalar(connection, "SELECT use_duckdb FROM dataviews"), "0");
  EXPECT_TRUE(log_->contains("  + Added column project.tags"));
  EXPECT_TRUE(log_->contains("✓ Global database compatibility transformations complete"));
}

// Without alembic_version the compatibility pass leaves project alone, yet dataviews still gains
// use_duckdb.
TEST_F(FormerGlobalDb, OwnDatabaseGetsOnlyTheDataviewsRepair) {
  create(
      "CREATE TABLE dataviews (id VARCHAR PRIMARY KEY, name VARCHAR);"
      "CREATE TABLE project (id VARCHAR PRIMARY KEY, created_at TIMESTAMP, updated_at TIMESTAMP);",
      /*former=*/false);
  auto connection = prepare();
  EXPECT_EQ(columns(connection, "dataviews"), (std::vector<std::string>{"id", "name", "use_duckdb"}));
  EXPECT_EQ(columns(connection, "project"), (std::vector<std::string>{"id", "created_at", "updated_at"}));
  EXPECT_FALSE(log_->contains("Detected Alembic database"));
}

// Running the pass on its own output must change neither schema nor rows.
TEST_F(FormerGlobalDb, SecondStartChangesNothing) {
  create(
      "CREATE TABLE settings (id VARCHAR PRIMARY KEY, \"key\" VARCHAR, value VARCHAR);"
      "INSERT INTO settings VALUES ('s', 'tb_client_url', 'https://tb');"
      "CREATE TABLE project (id VARCHAR PRIMARY KEY, name VARCHAR, description VARCHAR, created_at TIMESTAMP,"
      " updated_at TIMESTAMP);"
      "INSERT INTO project VALUES ('p', 'n', 'd', '2026-01-01 00:00:00', '2026-01-01 00:00:00');"
      "CREATE TABLE eula_acceptance (id VARCHAR);"
      "CREATE TABLE dataviews (id VARCHAR PRIMARY KEY);");
  auto first = prepare();
  const auto after_first = dump(first);
  auto second = prepare();
  EXPECT_EQ(dump(second), after_first);
}

// A settings table that cannot be copied stays as it was, and no settings_new table is left
// behind. One warning is logged with kSettingsKeptWarning's prefix and the general pre-migration
// warning is not, while the other tables' steps and the migrations still run.
TEST_F(FormerGlobalDb, FailedSettingsCopyKeepsTheTableAndThePassGoesOn) {
  // Settings that cannot be copied, beside tables whose steps must still run.
  constexpr std::string_view kOtherTables =
      "CREATE TABLE project (id VARCHAR PRIMARY KEY, name VARCHAR, description VARCHAR, created_at TIMESTAMP,"
      " updated_at TIMESTAMP);"
      "CREATE TABLE eula_acceptance (id VARCHAR PRIMARY KEY, accepted_at DATETIME);"
      "CREATE TABLE conversation_messages (id VARCHAR PRIMARY KEY, conversation_id VARCHAR, role TEXT,"
      " content TEXT, tool_calls TEXT, tool_call_id VARCHAR, created_at DATETIME);"
      "CREATE TABLE conversation_artifacts (id VARCHAR PRIMARY KEY, conversation_id VARCHAR, message_id VARCHAR,"
      " code TEXT, name TEXT, spec TEXT, credentials TEXT, created_at DATETIME);";
  struct Case {
    const char* what;
    const char* settings;
    std::vector<std::string> settings_columns;
  };
  // The first case lacks a value column and the second lacks custom_ai_provider_url; a hybrid
  // table that has custom_ai_provider_url but no value column still converts, in
  // HybridSettingsKeepTheirColumns.
  const Case cases[] = {
      {"key-value without a value column",
       "CREATE TABLE settings (id VARCHAR PRIMARY KEY, \"key\" VARCHAR, val VARCHAR);"
       "INSERT INTO settings VALUES ('s', 'tb_client_url', 'https://tb');",
       {"id", "key", "val"}},
      {"hybrid without custom_ai_provider_url",
       "CREATE TABLE settings (id VARCHAR PRIMARY KEY, \"key\" VARCHAR, tb_client_url VARCHAR);"
       "INSERT INTO settings VALUES ('s', 'tb_client_url', 'https://tb');",
       {"id", "key", "tb_client_url"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(dir_.path() / "databases");
    create(std::string(c.settings) + std::string(kOtherTables));
    // Every start, not only the first: the settings fail again each time.
    for (int start = 1; start <= 2; ++start) {
      SCOPED_TRACE("start " + std::to_string(start));
      // Cleared each start so the warning checks see only that start's lines.
      log_->clear();
      auto connection = prepare();
      EXPECT_EQ(columns(connection, "settings"), c.settings_columns);
      EXPECT_EQ(rows(connection, "SELECT id, \"key\" FROM settings"), (std::vector<Row>{{"s", "tb_client_url"}}));
      EXPECT_EQ(scalar(connection, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'settings_new'"), "0");
      EXPECT_TRUE(log_->contains(std::string(kSettingsKeptWarning) + "Migration error: Failed to copy settings: "));
      EXPECT_FALSE(log_->contains(kGlobalPreMigrationWarning));
      EXPECT_EQ(columns(connection, "project"),
                (std::vector<std::string>{"id", "name", "description", "created_at", "updated_at",
                                          "original_data_filename", "outline_components_created", "tags", "team_id",
                                          "created_by"}));
      EXPECT_EQ(columns(connection, "eula_acceptance")[1], "user_id");
      EXPECT_EQ(columns(connection, "conversation_messages").back(), "message_type");
      EXPECT_EQ(columns(connection, "conversation_artifacts")[8], "superseded_by");
      EXPECT_TRUE(log_->contains("✓ Global database compatibility transformations complete"));
      // Six rows on both starts: the migrations are recorded despite the failed settings copy, and
      // the second start adds none.
      EXPECT_EQ(scalar(connection, "SELECT COUNT(*) FROM __schema_migrations"), "6");
    }
  }
}

TEST_F(FormerGlobalDb, FailingRepairWarnsOnceAndMigrationsStillRun) {
  // Virtual tables cannot be altered, so the use_duckdb repair fails.
  create("CREATE VIRTUAL TABLE dataviews USING fts5(id); CREATE TABLE project (id VARCHAR PRIMARY KEY, created_at TIMESTAMP, updated_at TIMESTAMP);");
  auto connection = prepare();
  int warnings = 0;
  // Counts Warn records: the failed repair must warn exactly once.
  for (const auto& record : log_->records()) warnings += record.level == log::Level::Warn;
  EXPECT_EQ(warnings, 1);
  EXPECT_TRUE(log_->contains("Migration error: Failed to add column dataviews.use_duckdb: "));
  // The project table keeps its three columns here even though alembic_version is present, while
  // the migrations still record six rows.
  EXPECT_EQ(columns(connection, "project"), (std::vector<std::string>{"id", "created_at", "updated_at"}));
  EXPECT_EQ(scalar(connection, "SELECT COUNT(*) FROM __schema_migrations"), "6");
}

TEST_F(FormerGlobalDb, FailingMigrationIsTheResult) {
  // A view occupying the name team makes the migrations fail; unlike the warnings above, that
  // failure becomes the pass's result.
  create("CREATE VIEW team AS SELECT 1 AS id, 2 AS external_id;", /*former=*/false);
  auto result = run_global_migrations();
  ASSERT_FALSE(result);
  // rfind with position 0 can only match at the start, so this checks the prefix.
  EXPECT_EQ(result.error().display().rfind("Migration error: Failed to run global migrations: ", 0), 0u)
      << result.error().display();
}

TEST(GlobalDatabase, UnsetAppDataPath) {
  // An empty app data path makes the pass fail with a Path error.
  testing::use_app_data("");
  auto result = run_global_migrations();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().display(), "Path error: APP_DATA_PATH not initialized");
}

TEST(AlembicCompat, ColumnAndTableChecksAreExact) {
  testing::TempDir dir;
  auto connection = testing::open_db(dir.path() / "c.db");
  testing::exec(connection, "CREATE TABLE t (\"key\" TEXT); CREATE INDEX i ON t (\"key\"); CREATE VIEW v AS SELECT 1;");
  // Names are compared exactly, so "Key" does not match "key", and a missing table answers false
  // rather than an error.
  EXPECT_TRUE(*db::column_exists(connection, "t", "key"));
  EXPECT_FALSE(*db::column_exists(connection, "t", "Key"));
  EXPECT_FALSE(*db::column_exists(connection, "missing", "key"));
  EXPECT_TRUE(*table_exists(connection, "t"));
  // Only tables count: the index i and the view v are not tables.
  EXPECT_FALSE(*table_exists(connection, "i"));
  EXPECT_FALSE(*table_exists(connection, "v"));
  // Returns false when the column already exists and true when it added the column; the last
  // argument is the column definition.
  EXPECT_EQ(*db::add_column_if_missing(connection, "t", "key", "key TEXT"), false);
  EXPECT_EQ(*db::add_column_if_missing(connection, "t", "extra", "extra TEXT"), true);
}

}  // namespace
}  // namespace corvane::db
