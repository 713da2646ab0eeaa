/*
 * Tests the SQLite layer: sqlite_uri turns a filesystem path into a "file:" URI, Connection::open
 * opens that path with a fixed set of per-connection settings, and Transaction rolls back on scope
 * exit unless it was committed. The URI cases fix which characters get percent-encoded. The open
 * cases then show that such names land on a literal file on disk, and that extra leading slashes
 * reach the same file. Each test makes its own TempDir, so no two tests share a file.
 */
#include "db/connection.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>

#include "support/db_support.hpp"
#include "support/test_support.hpp"

namespace corvane::db {
namespace {

using testing::TempDir;

// Only '%', '?' and '#' are encoded: '%' becomes %25 so "%2e%2e" is never decoded into "..", while
// '?' and '#' would start query parameters or a fragment. Spaces and non-ASCII bytes pass through,
// and a relative path gets "file:" without slashes.
TEST(SqliteUri, EncodesOnlyTheCharactersThatEndOrReinterpretAPath) {
  struct Case {
    std::string path;
    std::string uri;
  };
  const Case cases[] = {
      {"/data/databases/velmora_studio.db", "file:///data/databases/velmora_studio.db"},
      {"/p/%2e%2e/project.db", "file:///p/%252e%252e/project.db"},
      {"/p/x?mode=memory/project.db", "file:///p/x%3fmode=memory/project.db"},
      {"/p/a#b/project.db", "file:///p/a%23b/project.db"},
      {"/p/with space/é.db", "file:///p/with space/é.db"},
      // An absolute path has an empty authority whatever its slashes: after
      // "file://" the first name would otherwise be taken for a host.
      {"//tmp/app/velmora_studio.db", "file:////tmp/app/velmora_studio.db"},
      {"///tmp/app/velmora_studio.db", "file://///tmp/app/velmora_studio.db"},
      {"databases/velmora_studio.db", "file:databases/velmora_studio.db"},
  };
  for (const auto& c : cases) EXPECT_EQ(sqlite_uri(c.path), c.uri) << c.path;
}

TEST(Connection, HostileCharactersNameALiteralFile) {
  TempDir dir;
  // Each name, if read as URI syntax, would change the path or add parameters such as mode=memory
  // or immutable=1; the file must still appear at the literal path.
  for (std::string name : {"%2e%2e", "x?mode=memory", "a#b", "q?vfs=unix-none&immutable=1"}) {
    const auto path = dir.path() / name / "project.db";
    std::filesystem::create_directories(path.parent_path());
    auto connection = Connection::open(path.string());
    ASSERT_TRUE(connection) << connection.error();
    ASSERT_TRUE(connection->exec("CREATE TABLE t (x)"));
    EXPECT_TRUE(std::filesystem::is_regular_file(path)) << name;
  }
  // Nothing but the four directories appeared.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 4);
}

TEST(Connection, LeadingSlashesNameTheSameFile) {
  TempDir dir;
  // The three prefixes spell one absolute path with one, two or three leading slashes: substr(1)
  // drops the path's own first slash.
  for (const std::string slashes : {"/", "//", "///"}) {
    const std::string path = slashes + (dir.path() / "s.db").string().substr(1);
    auto connection = Connection::open(path);
    ASSERT_TRUE(connection) << path << ": " << connection.error();
    ASSERT_TRUE(connection->exec("CREATE TABLE IF NOT EXISTS t (x); INSERT INTO t VALUES (1)")) << path;
  }
  // Three inserts through three spellings give a count of 3 only if all of them reached the same
  // file.
  auto connection = testing::open_db(dir.path() / "s.db");
  EXPECT_EQ(testing::scalar(connection, "SELECT count(*) FROM t"), std::optional<std::string>("3"));
}

TEST(Connection, EveryConnectionGetsTheLayersSettings) {
  TempDir dir;
  auto connection = testing::open_db(dir.path() / "s.db");
  // In SQLite terms synchronous 2 is FULL and temp_store 1 is FILE; busy_timeout is in
  // milliseconds.
  const std::pair<const char*, const char*> pragmas[] = {
      {"PRAGMA foreign_keys", "1"},   {"PRAGMA recursive_triggers", "1"}, {"PRAGMA synchronous", "2"},
      {"PRAGMA temp_store", "1"},     {"PRAGMA secure_delete", "0"},      {"PRAGMA busy_timeout", "5000"},
  };
  for (const auto& [pragma, value] : pragmas) EXPECT_EQ(testing::scalar(connection, pragma), value) << pragma;
  // A negative new value makes sqlite3_limit report the current limit without changing it.
  EXPECT_EQ(sqlite3_limit(connection.handle(), SQLITE_LIMIT_VARIABLE_NUMBER, -1), 32766);
}

TEST(Connection, LockedDatabaseFailsOnlyAfterTheBusyTimeout) {
  TempDir dir;
  const auto path = dir.path() / "locked.db";
  auto holder = testing::open_db(path);
  // The holder keeps an exclusive transaction open, so the waiter's read cannot get its lock.
  testing::exec(holder, "CREATE TABLE t (x); BEGIN EXCLUSIVE; INSERT INTO t VALUES (1);");

  // Sets a 50ms busy timeout, so the read must wait at least that long before failing with a
  // "locked" error.
  auto waiter = Connection::open(path.string(), ConnectionOptions{std::chrono::milliseconds(50)});
  ASSERT_TRUE(waiter);
  const auto start = std::chrono::steady_clock::now();
  auto read = waiter->exec("SELECT * FROM t");
  ASSERT_FALSE(read);
  EXPECT_NE(read.error().find("locked"), std::string::npos) << read.error();
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
}

// Destroying an uncommitted Transaction rolls back, so the first insert leaves a count of 0 and
// only the committed 2 remains.
TEST(Transaction, RollsBackUnlessCommitted) {
  TempDir dir;
  auto connection = testing::open_db(dir.path() / "t.db");
  testing::exec(connection, "CREATE TABLE t (x)");
  {
    auto transaction = Transaction::begin(connection);
    ASSERT_TRUE(transaction);
    testing::exec(connection, "INSERT INTO t VALUES (1)");
  }
  EXPECT_EQ(testing::scalar(connection, "SELECT COUNT(*) FROM t"), "0");
  {
    auto transaction = Transaction::begin(connection);
    ASSERT_TRUE(transaction);
    testing::exec(connection, "INSERT INTO t VALUES (2)");
    ASSERT_TRUE(transaction->commit());
  }
  EXPECT_EQ(testing::scalar(connection, "SELECT group_concat(x) FROM t"), "2");
}

}  // namespace
}  // namespace corvane::db
