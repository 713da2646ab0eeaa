/*
 * Tests the project listing endpoint against a real SQLite file in a temporary directory. Each
 * ProjectList test first calls start, which points the app data at that directory, can seed a
 * database shaped like the former backend, runs the global migrations and opens the pool. Rows are
 * then written through a separate connection and read back through list_projects on the pool. The
 * checks cover field order and sorting, tag parsing, timestamp formatting through
 * format_stored_timestamp, and the error answers for an unreadable row, an exhausted pool and a
 * write lock held by another connection.
 */
#include "http/api/projects.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "db/global_database.hpp"
#include "support/db_support.hpp"
#include "support/test_support.hpp"
#include "util/logging.hpp"

namespace corvane::http_server::api::projects {
namespace {

using namespace std::chrono_literals;

class ProjectList : public ::testing::Test {
 protected:
  // `former_sql` builds a database of the former backend before start-up.
  void start(std::string_view former_sql = "") {
    testing::use_app_data(dir_.path());
    if (!former_sql.empty()) {
      // Every former database gets an alembic_version table ahead of the given SQL.
      testing::exec_file(db_path(), "CREATE TABLE alembic_version (version_num VARCHAR(32));" + std::string(former_sql));
    }
    ASSERT_TRUE(db::run_global_migrations());
    auto pools = db::create_global_pool(testing::test_pool_settings());
    ASSERT_TRUE(pools) << pools.error().display();
    pools_.emplace(std::move(pools).value());
    // Capture starts only after migrations and is cleared, so the log holds just what listing
    // writes.
    log_ = log::capture();
    log_->clear();
  }

  std::filesystem::path db_path() const { return dir_.path() / "databases" / "velmora_studio.db"; }

  // values_sql must give nine values per row, in the column order listed here.
  void insert(std::string_view values_sql) {
    auto connection = testing::open_db(db_path());
    testing::exec(connection, std::string("INSERT INTO project (id, name, description, original_data_filename, tags, "
                                          "created_at, updated_at, team_id, created_by) VALUES ") +
                                  std::string(values_sql));
  }

  ApiResponse list() { return list_projects(*pools_); }
  static nlohmann::ordered_json body_of(const ApiResponse& answer) {
    return nlohmann::ordered_json::parse(answer.wire_body());
  }

  testing::TempDir dir_;
  std::optional<db::DbPools> pools_;
  log::CapturingLogger* log_ = nullptr;
};

TEST_F(ProjectList, EmptyTable) {
  start();
  auto answer = list();
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.wire_body(), "[]");
}

TEST_F(ProjectList, ItemsInTheirFieldOrderNewestChangeFirst) {
  start();
  insert(
      "('p1', 'First', 'one', NULL, '[]', '2026-01-01 08:00:00', '2026-01-02 10:00:00', NULL, NULL),"
      "('p2', 'Second', '', 'sales.csv', '[ \"a\", \"\\u0062\" ]', '2026-01-22 20:05:36.123456', '2026-01-03 09:00:00',"
      " 't1', 'u1')");
  auto answer = list();
  ASSERT_EQ(answer.status, 200);
  EXPECT_EQ(answer.wire_body(),
            R"([{"project_id":"p2","name":"Second","description":"","created":"2026-01-22 20:05:36",)"
            R"("updated":"2026-01-03 09:00:00","original_data_filename":"sales.csv","data_views":[],"draft":false,)"
            R"("tags":["a","b"],"team_id":"t1","created_by":"u1"},)"
            R"({"project_id":"p1","name":"First","description":"one","created":"2026-01-01 08:00:00",)"
            R"("updated":"2026-01-02 10:00:00","original_data_filename":null,"data_views":[],"draft":false,)"
            R"("tags":[],"team_id":null,"created_by":null}])");
}

TEST_F(ProjectList, TagsThatAreNotAnArrayOfStringsBecomeEmpty) {
  start();
  struct Case {
    const char* stored;
    const char* listed;
    bool logged;
  };
  // Only a JSON array of strings survives, and surrounding whitespace is allowed; other values,
  // including trailing text and the empty string, list as [] and log a parse failure that names
  // the project.
  const Case cases[] = {
      {R"(["a","b"])", R"(["a","b"])", false}, {R"( ["a"] )", R"(["a"])", false},
      {R"(["a", 1])", "[]", true},            {"{}", "[]", true},
      {"null", "[]", true},                    {"", "[]", true},
      {R"(["a"] x)", "[]", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    auto connection = testing::open_db(db_path());
    testing::exec(connection, "DELETE FROM project");
    // The bad value is bound as a parameter so it is stored exactly as given; the good row checks
    // that the fallback affects only the row it belongs to.
    auto statement = connection.prepare(
        "INSERT INTO project (id, tags, created_at, updated_at) VALUES ('bad', ?1, '2026-01-01 00:00:00', "
        "'2026-01-01 00:00:00'), ('good', '[\"x\"]', '2026-01-01 00:00:00', '2026-01-01 00:00:00')");
    ASSERT_TRUE(statement);
    ASSERT_TRUE(statement->bind(1, std::string_view(c.stored)));
    ASSERT_TRUE(statement->run());
    log_->clear();
    auto answer = list();
    ASSERT_EQ(answer.status, 200);
    for (const auto& item : body_of(answer)) {
      EXPECT_EQ(item["tags"].dump(), item["project_id"] == "bad" ? c.listed : R"(["x"])");
    }
    EXPECT_EQ(log_->contains("Failed to parse tags for project bad: "), c.logged);
    EXPECT_FALSE(log_->contains("project good"));
  }
}

// The former table has no tags column; after migration all nine columns accept values, and a NULL
// stored in tags lists as [] without a parse-failure log.
TEST_F(ProjectList, NullTagsOfAFormerDatabaseReadAsEmpty) {
  start(
      "CREATE TABLE project (id VARCHAR PRIMARY KEY, name VARCHAR NOT NULL, description VARCHAR NOT NULL,"
      " created_at TIMESTAMP NOT NULL, updated_at TIMESTAMP NOT NULL);");
  insert("('p', 'n', 'd', NULL, NULL, '2026-01-01 00:00:00', '2026-01-01 00:00:00', NULL, NULL)");
  auto answer = list();
  ASSERT_EQ(answer.status, 200);
  EXPECT_EQ(body_of(answer)[0]["tags"].dump(), "[]");
  EXPECT_FALSE(log_->contains("Failed to parse tags"));
}

TEST_F(ProjectList, FormerSettingsThatCannotBeConvertedLeaveTheListWorking) {
  for (const char* settings :
       {"CREATE TABLE settings (id VARCHAR PRIMARY KEY, \"key\" VARCHAR, val VARCHAR);",
        "CREATE TABLE settings (id VARCHAR PRIMARY KEY, \"key\" VARCHAR, tb_client_url VARCHAR);"}) {
    SCOPED_TRACE(settings);
    // The pool is dropped before the databases folder is removed, so each settings shape starts
    // from a fresh former database.
    pools_.reset();
    std::filesystem::remove_all(dir_.path() / "databases");
    start(std::string(settings) +
          "CREATE TABLE project (id VARCHAR PRIMARY KEY, name VARCHAR NOT NULL, description VARCHAR NOT NULL,"
          " created_at TIMESTAMP NOT NULL, updated_at TIMESTAMP NOT NULL);"
          "INSERT INTO project VALUES ('p', 'Sales', 'd', '2026-01-01 00:00:00', '2026-01-01 00:00:00');");
    auto answer = list();
    ASSERT_EQ(answer.status, 200) << answer.wire_body();
    EXPECT_EQ(body_of(answer)[0]["project_id"], "p");
  }
}

// The fraction and the zone offset are dropped, not applied (+02:00 still gives 20:05:36), and
// missing seconds become :00. Bare numbers are Julian days: 2440587.5 is midnight 1970-01-01 and
// .0 is noon. Impossible dates, a date alone, a trailing space, fractional minutes, words, the
// empty string, inf and huge numbers all give nullopt.
TEST(StoredTimestamp, AcceptedFormsAndJulianDays) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"2026-01-22 20:05:36", "2026-01-22 20:05:36"},
      {"2026-01-22 20:05:36.123456", "2026-01-22 20:05:36"},
      {"2026-01-22T20:05:36+02:00", "2026-01-22 20:05:36"},
      {"2026-01-22T20:05:36.5-07:30", "2026-01-22 20:05:36"},
      {"2026-01-22 20:05", "2026-01-22 20:05:00"},
      {"2026-01-22 20:05Z", "2026-01-22 20:05:00"},
      {"2026-01-22T20:05:36.999Z", "2026-01-22 20:05:36"},
      {"2024-02-29 00:00:00", "2024-02-29 00:00:00"},
      {"2440588.0", "1970-01-01 12:00:00"},
      {"2440587.5", "1970-01-01 00:00:00"},
      {"2461000", "2025-11-20 12:00:00"},
      {"2025-02-29 00:00:00", std::nullopt},
      {"2026-01-22", std::nullopt},
      {"2026-01-22 20:05:36 ", std::nullopt},
      {"2026-01-22 20:05.5", std::nullopt},
      {"yesterday", std::nullopt},
      {"", std::nullopt},
      {"inf", std::nullopt},
      {"1e300", std::nullopt},
  };
  for (const auto& [stored, listed] : cases) EXPECT_EQ(format_stored_timestamp(stored), listed) << stored;
}

TEST_F(ProjectList, UnreadableRowFailsTheWholeList) {
  start();
  // 'soon' as created_at cannot be read, and one such row makes the whole answer a 500 error
  // instead of skipping the row.
  for (const char* values : {"('p', 'n', 'd', NULL, '[]', 'soon', '2026-01-01 00:00:00', NULL, NULL)"}) {
    insert(values);
    auto answer = list();
    EXPECT_EQ(answer.status, 500);
    EXPECT_EQ(body_of(answer)["error"].get<std::string>().rfind("Connection error: ", 0), 0u) << answer.wire_body();
  }
}

TEST_F(ProjectList, NoFreeConnectionAnswersThePoolError) {
  start();
  std::vector<db::PooledConnection> held;
  // Ten connections are checked out and held, which leaves list waiting until the pool times out
  // with the error shown.
  for (int i = 0; i < 10; ++i) held.push_back(std::move(db::checkout_connection(*pools_)).value());
  auto answer = list();
  EXPECT_EQ(answer.status, 500);
  EXPECT_EQ(answer.wire_body(), R"({"error":"Pool error: timed out waiting for connection"})");
}

TEST_F(ProjectList, WaitsForAnotherConnectionsWriteLock) {
  start();
  insert("('p', 'n', 'd', NULL, '[]', '2026-01-01 00:00:00', '2026-01-01 00:00:00', NULL, NULL)");
  auto writer = testing::open_db(db_path());
  // The writer takes an exclusive lock and holds it for about a second before committing; list
  // waits instead of failing, sees the committed name, and a 900ms bound leaves some room for
  // timer slack.
  testing::exec(writer, "BEGIN EXCLUSIVE; UPDATE project SET name = 'renamed';");
  std::thread holder([&] {
    std::this_thread::sleep_for(1s);
    testing::exec(writer, "COMMIT");
  });
  const auto start = std::chrono::steady_clock::now();
  auto answer = list();
  const auto waited = std::chrono::steady_clock::now() - start;
  holder.join();
  ASSERT_EQ(answer.status, 200) << answer.wire_body();
  EXPECT_EQ(body_of(answer)[0]["name"], "renamed");
  EXPECT_GE(waited, 900ms);
}

}  // namespace
}  // namespace corvane::http_server::api::projects
