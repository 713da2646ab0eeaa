#include "db/project_databases.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <set>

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

class ProjectDatabases : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::use_app_data(dir_.path());
    log_ = log::capture();
    log_->clear();
  }

  fs::path projects() const { return dir_.path() / "databases" / "projects"; }
  fs::path db_of(const std::string& id) const { return projects() / id / "project.db"; }

  // A project database of the former backend.
  void create_former(const std::string& id, std::string_view sql) {
    testing::exec_file(db_of(id), "CREATE TABLE alembic_version (version_num VARCHAR(32));" + std::string(sql));
  }

  Connection migrate(const std::string& id) {
    auto result = migrate_project_database(id);
    EXPECT_TRUE(result) << result.error().display();
    return testing::open_db(db_of(id));
  }

  testing::TempDir dir_;
  log::CapturingLogger* log_ = nullptr;
};

TEST_F(ProjectDatabases, NoProjectsDirectoryIsNothingToDo) {
  ASSERT_TRUE(migrate_all_project_databases());
  EXPECT_TRUE(log_->contains("Projects directory does not exist yet, skipping project migrations"));
  EXPECT_TRUE(fs::is_empty(dir_.path()));
}

TEST_F(ProjectDatabases, SweepMigratesEveryDirectoryAndCountsFailures) {
  fs::create_directories(projects() / "fresh");
  fs::create_directories(projects() / "broken" / "project.db");  // a directory cannot be opened
  testing::exec_file(db_of("existing"), "CREATE TABLE keep (x); INSERT INTO keep VALUES (1);");
  testing::write_file(projects() / "stray.txt", "not a project");
  fs::create_directories(projects() / "bad\xff");

  auto result = migrate_all_project_databases();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().display(), "Migration error: 1 project migrations failed");
  EXPECT_TRUE(log_->contains("✓ Migrated 2 project databases (1 errors)"));
  EXPECT_TRUE(log_->contains("Failed to migrate project broken: Connection error: "));
  EXPECT_TRUE(log_->contains("Invalid project directory name: \"" + projects().string() + "/bad\\xff\""));
  for (const char* id : {"fresh", "existing"}) {
    auto connection = testing::open_db(db_of(id));
    EXPECT_EQ(scalar(connection, "SELECT COUNT(*) FROM __schema_migrations"), "5") << id;
  }
  auto existing = testing::open_db(db_of("existing"));
  EXPECT_EQ(scalar(existing, "SELECT x FROM keep"), "1");
  EXPECT_FALSE(fs::exists(projects() / "stray.txt" / "project.db"));
}

TEST_F(ProjectDatabases, HostileIdsStayInsideTheProjectsDirectory) {
  for (std::string id : {"%2e%2e", "x?mode=memory", "a#b", "..%2f..%2fescape"}) {
    auto connection = migrate(id);
    EXPECT_TRUE(fs::is_regular_file(db_of(id))) << id;
  }
  std::set<std::string> top;
  for (const auto& entry : fs::directory_iterator(dir_.path())) top.insert(entry.path().filename().string());
  EXPECT_EQ(top, std::set<std::string>{"databases"});
  std::set<std::string> databases;
  for (const auto& entry : fs::directory_iterator(dir_.path() / "databases")) {
    databases.insert(entry.path().filename().string());
  }
  EXPECT_EQ(databases, std::set<std::string>{"projects"});
  EXPECT_EQ(std::distance(fs::directory_iterator(projects()), {}), 4);
}

TEST_F(ProjectDatabases, FormerComponentsBecomeMetadataAndVersions) {
  create_former("p1", std::string(kFormerComponentTable) + R"sql(
    INSERT INTO component VALUES
      ('c1', 'sales_chart', 'chart', NULL, 'wc', NULL, NULL, 'code1', 'prompt1', 'spec1', 'Sales', '2026-01-01', '2026-01-02'),
      ('c2', 'sales_chart2', 'chart', 'p.py', NULL, 'wp', 'done', NULL, NULL, NULL, NULL, '2026-01-01', '2026-01-02'),
      ('c3', NULL, 'chart', NULL, NULL, NULL, NULL, 'x', 'y', 'z', NULL, '2026-01-01', '2026-01-02');
  )sql");
  auto connection = migrate("p1");
  EXPECT_EQ(rows(connection, "SELECT * FROM component_metadata ORDER BY id"),
            (std::vector<Row>{{"c1", std::nullopt, "sales_chart", "chart", "", "wc", "", "idle"},
                              {"c2", std::nullopt, "sales_chart2", "chart", "p.py", "", "wp", "done"}}));
  EXPECT_EQ(rows(connection,
                 "SELECT component_id, order_number, project_id, code, prompt, spec, name, edit_type, label,"
                 " created_at, updated_at, code_updated_at FROM component_version ORDER BY component_id"),
            (std::vector<Row>{
                {"c1", "0", "p1", "code1", "prompt1", "spec1", "Sales", "generated", "", "2026-01-01", "2026-01-02",
                 std::nullopt},
                {"c2", "0", "p1", "", "", "", "sales chart2", "generated", "", "2026-01-01", "2026-01-02", std::nullopt},
                {"c3", "0", "p1", "x", "y", "z", "Untitled Component", "generated", "", "2026-01-01", "2026-01-02",
                 std::nullopt}}));
  const std::regex uuid4("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::set<std::string> ids;
  for (auto& row : rows(connection, "SELECT id, edit_id FROM component_version")) {
    for (auto& value : row) {
      EXPECT_TRUE(std::regex_match(*value, uuid4)) << *value;
      ids.insert(*value);
    }
  }
  EXPECT_EQ(ids.size(), 6u);
  EXPECT_EQ(columns(connection, "component").back(), "code_updated_at");
  EXPECT_TRUE(log_->contains("✓ Project p1: Component data migration complete"));
}

TEST_F(ProjectDatabases, FailedComponentCopyLeavesNoHalfMigratedTables) {
  // Without a prompt column the versions cannot be copied.
  create_former("p1",
                "CREATE TABLE component (id VARCHAR PRIMARY KEY, \"key\" VARCHAR, type VARCHAR, code_path VARCHAR,"
                " working_code VARCHAR, working_prompt VARCHAR, generation_status VARCHAR, name VARCHAR,"
                " created_at DATETIME, updated_at DATETIME);"
                "INSERT INTO component (id, \"key\", type) VALUES ('c1', 'k', 'chart');");
  auto connection = migrate("p1");
  EXPECT_TRUE(log_->contains("Project p1 pre-migration compatibility check failed: Migration error: "
                             "Failed to migrate component → component_version: "));
  // The metadata copy had succeeded but was rolled back with the rest, so
  // the next start copies again; the migrations created the tables empty.
  EXPECT_EQ(scalar(connection, "SELECT COUNT(*) FROM component_metadata"), "0");
  EXPECT_EQ(scalar(connection, "SELECT COUNT(*) FROM component"), "1");
}

TEST_F(ProjectDatabases, LayoutPromptsTakeTheirJsonForm) {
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
  EXPECT_EQ(rows(connection, "SELECT id, prompt FROM component_version ORDER BY id"),
            (std::vector<Row>{{"v1", R"({"editMode":"plaintext","plaintext":"Make it blue"})"},
                              {"v2", R"({"editMode":"plaintext","plaintext":""})"},
                              {"v3", R"({"editMode":"visual","x":1})"},
                              {"v4", R"({"editMode":"plaintext","plaintext":"\"just a string\""})"},
                              {"v5", "mixed case"},
                              {"v6", "chart prompt"},
                              {"v7", R"({"editMode":"plaintext","plaintext":"{\"editMode\":null}"})"}}));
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
  const std::vector<std::string> rebuilt = {"id", "app_id", "platform", "host", "slug", "created_at", "updated_at"};
  const std::vector<std::string> former = {"id",     "app_id", "platform",   "host",      "slug",
                                           "status", "extra",  "created_at", "updated_at"};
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
  const auto dump = [&] {
    auto connection = testing::open_db(db_of("p1"));
    auto all = rows(connection, "SELECT type, name, sql FROM sqlite_master ORDER BY name");
    for (const char* table : {"component", "component_metadata", "component_version", "deployment"}) {
      for (auto& row : rows(connection, std::string("SELECT * FROM ") + table)) all.push_back(row);
    }
    return all;
  };
  migrate("p1");
  const auto first = dump();
  migrate("p1");
  EXPECT_EQ(dump(), first);
}

}  // namespace
}  // namespace corvane::db
