/*
 * Tests per-project database handling: the start-up sweep over every project directory,
 * single-project migration, and the compatibility steps for databases of the former backend. Such
 * databases are created with an alembic_version table. The fixture sets the app data path to a
 * fresh temp dir and captures the log. create_former writes a former-style database, and migrate
 * runs the migration and reopens the file for inspection. Tests check several conversions:
 * components copied into component_metadata and component_version, layout prompts rewritten as
 * JSON, and the deployment table rebuilt. They also check that repeated, retried or concurrent
 * runs never copy a component twice.
 */
#include "db/project_databases.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <set>
#include <thread>

#include "db/global_database.hpp"
#include "db/migrations.hpp"
#include "support/db_support.hpp"
#include "support/test_support.hpp"
#include "util/logging.hpp"

namespace corvane::db {
namespace {

namespace fs = std::filesystem;
using testing::columns;
using testing::Row;
using testing::rows;
using testing::scalar;

// The components table of the former backend, with its usual columns.
constexpr std::string_view kFormerComponentTable =
    "CREATE TABLE component (id VARCHAR PRIMARY KEY, \"key\" VARCHAR, type VARCHAR, code_path VARCHAR,"
    " working_code VARCHAR, working_prompt VARCHAR, generation_status VARCHAR, code VARCHAR, prompt VARCHAR,"
    " spec VARCHAR, name VARCHAR, created_at DATETIME, updated_at DATETIME);";

// Each test gets its own temp dir as the app data path, so project directories from other tests
// never appear in sweeps.
class ProjectDatabases : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::use_app_data(dir_.path());
    log_ = log::capture();
    // Clearing the capture means contains() only sees messages logged by this test.
    log_->clear();
  }

  fs::path projects() const { return dir_.path() / "databases" / "projects"; }
  fs::path db_of(const std::string& id) const { return projects() / id / "project.db"; }

  // A project database of the former backend.
  void create_former(const std::string& id, std::string_view sql) {
    // The alembic_version table is prepended to the caller's SQL, and both are run against the
    // project database file.
    testing::exec_file(db_of(id), "CREATE TABLE alembic_version (version_num VARCHAR(32));" + std::string(sql));
  }

  // Failure is reported with EXPECT, not ASSERT, so the caller can still open the file and inspect
  // what the run left behind.
  Connection migrate(const std::string& id) {
    auto result = migrate_project_database(id);
    EXPECT_TRUE(result) << result.error().display();
    return testing::open_db(db_of(id));
  }

  testing::TempDir dir_;
  log::CapturingLogger* log_ = nullptr;
};

TEST_F(ProjectDatabases, NoProjectsDirectoryIsNothingToDo) {
  // A missing projects directory counts as success, and nothing is created under the app data
  // path.
  ASSERT_TRUE(migrate_all_project_databases());
  EXPECT_TRUE(log_->contains("Projects directory does not exist yet, skipping project migrations"));
  EXPECT_TRUE(fs::is_empty(dir_.path()));
}

TEST_F(ProjectDatabases, SweepMigratesEveryDirectoryAndCountsFailures) {
  fs::create_directories(projects() / "fresh");
  // project.db is a directory here, so opening it fails and this project becomes the one counted
  // failure.
  fs::create_directories(projects() / "broken" / "project.db");  // a directory cannot be opened
  testing::exec_file(db_of("existing"), "CREATE TABLE keep (x); INSERT INTO keep VALUES (1);");
  testing::write_file(projects() / "stray.txt", "not a project");
  // A directory name containing a byte that is not valid UTF-8.
  fs::create_directories(projects() / "bad\xff");

  auto result = migrate_all_project_databases();
  ASSERT_FALSE(result);
  // One failure makes the sweep return an error with the count, but only after every other project
  // was migrated.
  EXPECT_EQ(result.error().display(), "Migration error: 1 project migrations failed");
  // fresh and existing succeed and broken fails. The stray file and the invalid name count as
  // neither.
  EXPECT_TRUE(log_->contains("✓ Migrated 2 project databases (1 errors)"));
  EXPECT_TRUE(log_->contains("Failed to migrate project broken: Connection error: "));
  // The invalid name is logged with its full path quoted and the raw byte escaped, then skipped.
  EXPECT_TRUE(log_->contains("Invalid project directory name: \"" + projects().string() + "/bad\\xff\""));
  for (const char* id : {"fresh", "existing"}) {
    auto connection = testing::open_db(db_of(id));
    // A bare directory gets a new database, and both projects record all five project migrations.
    EXPECT_EQ(scalar(connection, "SELECT COUNT(*) FROM __schema_migrations"), "5") << id;
  }
  auto existing = testing::open_db(db_of("existing"));
  // Data in the existing database survives migration.
  EXPECT_EQ(scalar(existing, "SELECT x FROM keep"), "1");
  // Non-directory entries are skipped, so no database is made under the file's path.
  EXPECT_FALSE(fs::exists(projects() / "stray.txt" / "project.db"));
}

TEST_F(ProjectDatabases, FolderFailuresCarryTheSystemsErrorNumber) {
  struct Case {
    const char* file_in_the_way;
    std::function<DbResult<void>()> run;
    std::string error;
  };
  // The error text ends with the system's message and its error code in parentheses.
  const std::string not_a_directory = "Not a directory (os error 20)";
  const Case cases[] = {
      {"databases", [] { return run_global_migrations(); }, "Path error: Failed to create directory: " + not_a_directory},
      {"databases/projects", [] { return migrate_project_database("p1"); },
       "Path error: Failed to create directory: " + not_a_directory},
      {"databases/projects", [] { return migrate_all_project_databases(); },
       "Path error: Failed to read projects directory: " + not_a_directory},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    // Each case starts from no databases directory and puts an empty file where the run must
    // create or read a directory.
    fs::remove_all(dir_.path() / "databases");
    testing::write_file(dir_.path() / c.file_in_the_way, "");
    auto result = c.run();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().display(), c.error);
  }
}

TEST_F(ProjectDatabases, HostileIdsStayInsideTheProjectsDirectory) {
  // Percent escapes, query and fragment characters would change meaning if placed unescaped in a
  // SQLite URI. Here they must each end up as a literal directory with a real file.
  for (std::string id : {"%2e%2e", "x?mode=memory", "a#b", "..%2f..%2fescape"}) {
    auto connection = migrate(id);
    EXPECT_TRUE(fs::is_regular_file(db_of(id))) << id;
  }
  std::set<std::string> top;
  for (const auto& entry : fs::directory_iterator(dir_.path())) top.insert(entry.path().filename().string());
  // Nothing was written outside databases/projects.
  EXPECT_EQ(top, std::set<std::string>{"databases"});
  std::set<std::string> databases;
  for (const auto& entry : fs::directory_iterator(dir_.path() / "databases")) {
    databases.insert(entry.path().filename().string());
  }
  EXPECT_EQ(databases, std::set<std::string>{"projects"});
  // The four ids give four distinct directories, so no id is decoded into another's name.
  EXPECT_EQ(std::distance(fs::directory_iterator(projects()), {}), 4);
}

TEST_F(ProjectDatabases, FormerComponentsBecomeMetadataAndVersions) {
  // c1 has code and working_code. c2 has code_path, working_prompt and status but no code or name.
  // c3 has no key.
  create_former("p1", std::string(kFormerComponentTable) + R"sql(
    INSERT INTO component VALUES
      ('c1', 'sales_chart', 'chart', NULL, 'wc', NULL, NULL, 'code1', 'prompt1', 'spec1', 'Sales', '2026-01-01', '2026-01-02'),
      ('c2', 'sales_chart2', 'chart', 'p.py', NULL, 'wp', 'done', NULL, NULL, NULL, NULL, '2026-01-01', '2026-01-02'),
      ('c3', NULL, 'chart', NULL, NULL, NULL, NULL, 'x', 'y', 'z', NULL, '2026-01-01', '2026-01-02');
  )sql");
  auto connection = migrate("p1");
  // c3 has a NULL key and gets no metadata row. Empty text columns become empty strings, and a
  // missing generation_status becomes idle.
  EXPECT_EQ(rows(connection, "SELECT * FROM component_metadata ORDER BY id"),
            (std::vector<Row>{{"c1", std::nullopt, "sales_chart", "chart", "", "wc", "", "idle"},
                              {"c2", std::nullopt, "sales_chart2", "chart", "p.py", "", "wp", "done"}}));
  // Each former component becomes one version with order_number 0 and the project's id. A missing
  // name is derived from the key with underscores turned into spaces, so sales_chart2 becomes
  // "sales chart2". Without a key either, the name is "Untitled Component".
  EXPECT_EQ(rows(connection,
                 "SELECT component_id, order_number, project_id, code, prompt, spec, name, edit_type, label,"
                 " created_at, updated_at, code_updated_at FROM component_version ORDER BY component_id"),
            (std::vector<Row>{
                {"c1", "0", "p1", "code1", "prompt1", "spec1", "Sales", "generated", "", "2026-01-01", "2026-01-02",
                 std::nullopt},
                {"c2", "0", "p1", "", "", "", "sales chart2", "generated", "", "2026-01-01", "2026-01-02", std::nullopt},
                {"c3", "0", "p1", "x", "y", "z", "Untitled Component", "generated", "", "2026-01-01", "2026-01-02",
                 std::nullopt}}));
  // Both the version id and the edit id are freshly made random v4 UUIDs.
  const std::regex uuid4("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::set<std::string> ids;
  for (auto& row : rows(connection, "SELECT id, edit_id FROM component_version")) {
    for (auto& value : row) {
      EXPECT_TRUE(std::regex_match(*value, uuid4)) << *value;
      ids.insert(*value);
    }
  }
  // Six distinct values: no id or edit id repeats across the three rows.
  EXPECT_EQ(ids.size(), 6u);
  // The former component table stays, with code_updated_at added as its last column.
  EXPECT_EQ(columns(connection, "component").back(), "code_updated_at");
  EXPECT_TRUE(log_->contains("✓ Project p1: Component data migration complete"));
}

TEST_F(ProjectDatabases, AFailedComponentCopyIsMadeAtALaterStart) {
  // Without its code, prompt and spec columns the versions cannot be copied.
  create_former("p1",
                "CREATE TABLE component (id VARCHAR PRIMARY KEY, \"key\" VARCHAR, type VARCHAR, code_path VARCHAR,"
                " working_code VARCHAR, working_prompt VARCHAR, generation_status VARCHAR, name VARCHAR,"
                " created_at DATETIME, updated_at DATETIME);"
                "INSERT INTO component (id, \"key\", type, name, created_at, updated_at)"
                " VALUES ('c1', 'sales_chart', 'chart', 'Sales', '2026-01-01', '2026-01-02');");
  {
    auto connection = migrate("p1");
    // The copy failure is logged, yet migrate_project_database still succeeds, as the EXPECT in
    // migrate shows. A failed copy does not block the project.
    EXPECT_TRUE(log_->contains("Project p1 pre-migration compatibility check failed: Migration error: "
                               "Failed to migrate component → component_version: "));
    // The metadata copy was rolled back with the rest; the migrations made
    // the tables, empty.
    EXPECT_EQ(scalar(connection, "SELECT COUNT(*) FROM component_metadata"), "0");
    // The former table is left intact for a retry at the next start.
    EXPECT_EQ(scalar(connection, "SELECT COUNT(*) FROM component"), "1");
    // Meanwhile the user makes a component of their own, and the cause of
    // the failure goes away.
    testing::exec(connection,
                  "INSERT INTO component_metadata (id, \"key\", type) VALUES ('mine', 'my_chart', 'chart');"
                  "INSERT INTO component_version (id, edit_id, order_number, component_id, project_id, name,"
                  " edit_type, created_at, updated_at) VALUES ('v-mine', 'e', 0, 'mine', 'p1', 'Mine', 'generated',"
                  " '2026-02-01', '2026-02-01');"
                  "ALTER TABLE component ADD COLUMN code VARCHAR; ALTER TABLE component ADD COLUMN prompt VARCHAR;"
                  "ALTER TABLE component ADD COLUMN spec VARCHAR;");
  }
  log_->clear();
  // After the retry, the former component sits beside the user's own. Nothing is removed or
  // duplicated.
  const std::vector<Row> expected_metadata = {{"c1", "sales_chart"}, {"mine", "my_chart"}};
  const std::vector<Row> expected_versions = {{"c1", "Sales"}, {"mine", "Mine"}};
  {
    auto connection = migrate("p1");
    EXPECT_TRUE(log_->contains("✓ Project p1: Component data migration complete"));
    EXPECT_EQ(rows(connection, "SELECT id, \"key\" FROM component_metadata ORDER BY id"), expected_metadata);
    EXPECT_EQ(rows(connection, "SELECT component_id, name FROM component_version ORDER BY component_id"),
              expected_versions);
  }
  // A copy made is made once.
  log_->clear();
  auto connection = migrate("p1");
  // Once the copy has succeeded, later starts do not attempt it again.
  EXPECT_FALSE(log_->contains("Migrating component → component_metadata"));
  EXPECT_EQ(rows(connection, "SELECT component_id, name FROM component_version ORDER BY component_id"),
            expected_versions);
}

TEST_F(ProjectDatabases, TwoMigrationsAtOnceCopyTheComponentsOnce) {
  // The start-up sweep and a project activation may meet on one database.
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::string id = "p" + std::to_string(round);
    create_former(id, std::string(kFormerComponentTable) +
                          "INSERT INTO component VALUES"
                          " ('c1', 'k1', 'chart', NULL, NULL, NULL, NULL, 'a', 'b', 'c', 'One', '2026-01-01', '2026-01-01');");
    log_->clear();
    std::vector<std::thread> writers;
    for (int i = 0; i < 4; ++i) {
      // Four threads migrate the same former database at once. The components must be copied
      // exactly once, and no thread may log a compatibility failure.
      writers.emplace_back([&id] {
        auto result = migrate_project_database(id);
        EXPECT_TRUE(result) << result.error().display();
      });
    }
    for (auto& writer : writers) writer.join();
    auto connection = testing::open_db(db_of(id));
    EXPECT_EQ(scalar(connection, "SELECT COUNT(*) FROM component_metadata"), "1");
    EXPECT_EQ(scalar(connection, "SELECT COUNT(*) FROM component_version"), "1");
    EXPECT_FALSE(log_->contains("pre-migration compatibility check failed"));
  }
}

TEST_F(ProjectDatabases, ComponentsCopiedOnceStayAsTheUserLeftThem) {
  struct Case {
    const char* what;
    std::string between_starts;
    const char* metadata_rows;
    const char* version_rows;
  };
  // Removes every copied component from both current tables before the next start.
  constexpr const char* kRemoveAll = "DELETE FROM component_version; DELETE FROM component_metadata;";
  constexpr const char* kRemoveOne =
      "DELETE FROM component_version WHERE component_id = 'c1'; DELETE FROM component_metadata WHERE id = 'c1';";
  // A database converted before copies were recorded has no such table.
  constexpr const char* kNoRecords = "DROP TABLE __compatibility_steps;";
  // Across two later starts, removed components are never copied back from the former table, and
  // kept ones are never duplicated. This holds even when the table recording copies has been
  // dropped.
  const Case cases[] = {
      {"every copied component removed", kRemoveAll, "0", "0"},
      {"one copied component removed", kRemoveOne, "1", "1"},
      {"converted without records, kept as copied", kNoRecords, "2", "2"},
      {"converted without records, every component removed", std::string(kNoRecords) + kRemoveAll, "0", "0"},
      {"converted without records, one component removed", std::string(kNoRecords) + kRemoveOne, "1", "1"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string id = "p" + std::to_string(++n);
    create_former(id, std::string(kFormerComponentTable) +
                          "INSERT INTO component VALUES"
                          " ('c1', 'k1', 'chart', NULL, NULL, NULL, NULL, 'a', 'b', 'c', 'One', '2026-01-01', '2026-01-01'),"
                          " ('c2', 'k2', 'chart', NULL, NULL, NULL, NULL, 'a', 'b', 'c', 'Two', '2026-01-01', '2026-01-01');");
    {
      auto connection = migrate(id);
      ASSERT_EQ(scalar(connection, "SELECT COUNT(*) FROM component_version"), "2");
      testing::exec(connection, c.between_starts);
    }
    // Twice: a start that finds no record keeps one for the next.
    for (int start = 0; start < 2; ++start) {
      log_->clear();
      auto connection = migrate(id);
      // No copy is attempted on either start.
      EXPECT_FALSE(log_->contains("Migrating component → component_metadata"));
      EXPECT_EQ(scalar(connection, "SELECT COUNT(*) FROM component_metadata"), c.metadata_rows);
      EXPECT_EQ(scalar(connection, "SELECT COUNT(*) FROM component_version"), c.version_rows);
    }
  }
}

TEST_F(ProjectDatabases, LayoutPromptsTakeTheirJsonForm) {
  // This database already has the current metadata table and a reduced component_version, so only
  // the prompt step has work to do.
  create_former("p1", std::string(kComponentMetadataTableSql) + R"sql(
    CREATE TABLE component_version (id VARCHAR PRIMARY KEY, edit_id VARCHAR, order_number INTEGER,
      component_id VARCHAR, project_id VARCHAR, prompt VARCHAR);
    INSERT INTO component_metadata (id, "key", type) VALUES
      ('L', 'l', 'LAYOUT'), ('l', 'l2', 'layout'), ('M', 'm', 'Layout'), ('C', 'c', 'chart');
    INSERT INTO component_version (id, component_id, prompt) VALUES
      ('v1', 'L', 'Make it blue'), ('v2', 'l', NULL), ('v3', 'L', '{"editMode":"visual","x":1}'),
      ('v4', 'L', '"just a string"'), ('v5', 'M', 'mixed case'), ('v6', 'C', 'chart prompt'), ('v7', 'l', '{"editMode":null}');
  )sql");
  auto connection = migrate("p1");
  // Only versions of components typed exactly LAYOUT or layout are touched; Layout is not. A
  // prompt that is plain text, NULL (giving ""), a non-object JSON value, or an object without a
  // string editMode is wrapped as plaintext. An object with a string editMode is kept as it is.
  EXPECT_EQ(rows(connection, "SELECT id, prompt FROM component_version ORDER BY id"),
            (std::vector<Row>{{"v1", R"({"editMode":"plaintext","plaintext":"Make it blue"})"},
                              {"v2", R"({"editMode":"plaintext","plaintext":""})"},
                              {"v3", R"({"editMode":"visual","x":1})"},
                              {"v4", R"({"editMode":"plaintext","plaintext":"\"just a string\""})"},
                              {"v5", "mixed case"},
                              {"v6", "chart prompt"},
                              {"v7", R"({"editMode":"plaintext","plaintext":"{\"editMode\":null}"})"}}));
  // The count covers only rewritten prompts: v1, v2, v4 and v7, not v3.
  EXPECT_TRUE(log_->contains("Project p1: Migrating 4 layout prompt(s) to JSON format"));
}

TEST_F(ProjectDatabases, DeploymentRebuild) {
  constexpr std::string_view kFormerDeployment =
      "CREATE TABLE deployment (id VARCHAR PRIMARY KEY, app_id VARCHAR, platform VARCHAR, host VARCHAR,"
      " slug VARCHAR, status VARCHAR, extra VARCHAR, created_at DATETIME, updated_at DATETIME);";
  struct Case {
    const char* what;
    std::string sql;
    std::vector<std::string> columns_after;
    bool warned;
  };
  // The rebuilt table drops status and extra.
  const std::vector<std::string> rebuilt = {"id", "app_id", "platform", "host", "slug", "created_at", "updated_at"};
  const std::vector<std::string> former = {"id",     "app_id", "platform",   "host",      "slug",
                                           "status", "extra",  "created_at", "updated_at"};
  // The rebuild happens only when the table has a status column and every row has a platform.
  // Otherwise the columns are left as they were, with a warning when rows would be lost.
  const Case cases[] = {
      {"rows that fit",
       std::string(kFormerDeployment) +
           "INSERT INTO deployment VALUES ('d1', 'a1', 'cloud', 'h', 's', 'live', 'x', '2026-01-01', '2026-01-02');",
       rebuilt, false},
      {"a row without platform",
       std::string(kFormerDeployment) +
           "INSERT INTO deployment VALUES ('d1', 'a1', 'cloud', 'h', 's', 'live', 'x', '2026-01-01', '2026-01-02'),"
           " ('d2', 'a2', NULL, NULL, NULL, 'old', NULL, '2026-01-01', '2026-01-02');",
       former, true},
      {"no status column",
       "CREATE TABLE deployment (id VARCHAR PRIMARY KEY, app_id VARCHAR, platform VARCHAR, host VARCHAR, slug VARCHAR,"
       " created_at DATETIME, updated_at DATETIME, extra VARCHAR);"
       "INSERT INTO deployment VALUES ('d1', 'a1', 'cloud', 'h', 's', '2026-01-01', '2026-01-02', 'x');",
       {"id", "app_id", "platform", "host", "slug", "created_at", "updated_at", "extra"}, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string id = "p" + std::to_string(++n);
    create_former(id, c.sql);
    log_->clear();
    auto connection = migrate(id);
    EXPECT_EQ(columns(connection, "deployment"), c.columns_after);
    EXPECT_EQ(rows(connection, "SELECT id, app_id, platform, host, slug, created_at, updated_at FROM deployment"
                               " WHERE id = 'd1'"),
              (std::vector<Row>{{"d1", "a1", "cloud", "h", "s", "2026-01-01", "2026-01-02"}}));
    EXPECT_EQ(log_->contains("rows would be lost by the rebuild"), c.warned);
    // The temporary deployment_new table never remains, whether or not the rebuild happened.
    EXPECT_EQ(scalar(connection, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'deployment_new'"), "0");
  }
}

TEST_F(ProjectDatabases, SecondRunOverAConvertedDatabaseChangesNothing) {
  create_former("p1", std::string(kFormerComponentTable) + R"sql(
    INSERT INTO component VALUES ('c1', 'k', 'LAYOUT', NULL, NULL, NULL, NULL, 'c', 'plain', 's', 'n', '2026-01-01', '2026-01-01');
    CREATE TABLE deployment (id VARCHAR PRIMARY KEY, app_id VARCHAR, platform VARCHAR, host VARCHAR, slug VARCHAR,
      status VARCHAR, created_at DATETIME, updated_at DATETIME);
    INSERT INTO deployment VALUES ('d', 'a', 'cloud', NULL, NULL, 'live', '2026-01-01', '2026-01-01');
  )sql");
  // Captures the schema plus every row of the tables the conversion touches, so any change to
  // either shows up as a difference.
  const auto dump = [&] {
    auto connection = testing::open_db(db_of("p1"));
    auto all = rows(connection, "SELECT type, name, sql FROM sqlite_master ORDER BY name");
    for (const char* table : {"component", "component_metadata", "component_version", "deployment"}) {
      for (auto& row : rows(connection, std::string("SELECT * FROM ") + table)) all.push_back(row);
    }
    return all;
  };
  // The first run converts the database, so the second must change nothing.
  migrate("p1");
  const auto first = dump();
  migrate("p1");
  EXPECT_EQ(dump(), first);
}

}  // namespace
}  // namespace corvane::db
