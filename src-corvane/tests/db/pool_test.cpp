/*
 * Tests the SQLite connection pool. It covers creating the global pool under the app data path and
 * opening every connection up front. It checks that checkouts time out once all connections are
 * held, and that a returned connection reaches a waiting caller. It also checks how open and path
 * errors are reported, and that connections past their idle timeout get replaced. quick_settings
 * shortens the retry pause so waits in these tests stay short.
 */
#include "db/pool.hpp"
#include "http/api/db_error_response.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "support/db_support.hpp"
#include "support/test_support.hpp"

namespace corvane::db {
namespace {

using namespace std::chrono_literals;

PoolSettings quick_settings() {
  PoolSettings settings = testing::test_pool_settings();
  // A short pause between checkout attempts keeps the timeout tests fast.
  settings.retry_pause = 20ms;
  return settings;
}

TEST(Pool, OpensAllConnectionsAndWaitsForAFreeOne) {
  testing::TempDir dir;
  testing::use_app_data(dir.path());
  auto pools = create_global_pool(quick_settings());
  ASSERT_TRUE(pools) << pools.error().display();
  EXPECT_TRUE(std::filesystem::is_regular_file(dir.path() / "databases" / "velmora_studio.db"));
  // All ten connections are open right after creation, not opened lazily.
  EXPECT_EQ(pools->global.open_count(), 10u);

  std::vector<PooledConnection> held;
  for (int i = 0; i < 10; ++i) {
    auto connection = checkout_connection(*pools);
    ASSERT_TRUE(connection) << connection.error().display();
    held.push_back(std::move(connection).value());
  }
  // With all ten held, the next checkout waits, then fails with a pool timeout. The HTTP layer
  // maps that error to status 500.
  auto eleventh = checkout_connection(*pools);
  ASSERT_FALSE(eleventh);
  EXPECT_EQ(eleventh.error().display(), "Pool error: timed out waiting for connection");
  EXPECT_EQ(http_server::api::into_response(eleventh.error()).status, 500);

  // A connection given back reaches a waiting checkout.
  std::thread releaser([&] {
    std::this_thread::sleep_for(20ms);
    // Destroying the held PooledConnection returns it to the pool. The sleep gives the main thread
    // time to start waiting first.
    held.pop_back();
  });
  auto waited = checkout_connection(*pools);
  releaser.join();
  ASSERT_TRUE(waited) << waited.error().display();
  // The connection handed over is usable.
  ASSERT_TRUE((*waited)->exec("CREATE TABLE t (x)"));
}

TEST(Pool, UnopenableDatabaseTimesOutWithTheOpenError) {
  testing::TempDir dir;
  testing::use_app_data(dir.path());
  // A directory at the database file path makes every open fail. Creation then times out, and the
  // last open error is appended to the message.
  std::filesystem::create_directories(dir.path() / "databases" / "velmora_studio.db");
  auto pools = create_global_pool(quick_settings());
  ASSERT_FALSE(pools);
  EXPECT_EQ(pools.error().display(), "Pool error: timed out waiting for connection: unable to open database file");
}

TEST(Pool, PathErrorsCreateNothing) {
  // An unset app data path fails before any pool or file is created.
  testing::use_app_data("");
  auto unset = create_global_pool(quick_settings());
  ASSERT_FALSE(unset);
  EXPECT_EQ(unset.error().display(), "Path error: APP_DATA_PATH not initialized");

  testing::TempDir dir;
  // An empty file in place of the databases directory.
  testing::write_file(dir.path() / "databases", "");
  testing::use_app_data(dir.path());
  auto blocked = create_global_pool(quick_settings());
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().display().rfind("Path error: Failed to create directory: ", 0), 0u);
}

TEST(Pool, ExpiredConnectionsAreReplaced) {
  testing::TempDir dir;
  auto settings = quick_settings();
  settings.max_size = 2;
  settings.idle_timeout = 1ms;
  settings.sweep_period = 5ms;
  // Builds a pool straight from a SQLite URI, bypassing app data path resolution.
  auto pool = ConnectionPool::build(sqlite_uri((dir.path() / "p.db").string()), settings);
  ASSERT_TRUE(pool);
  // Connections keep expiring and being reopened; checkouts keep working.
  for (int i = 0; i < 20; ++i) {
    auto connection = pool->checkout();
    ASSERT_TRUE(connection) << connection.error().display();
    std::this_thread::sleep_for(2ms);
  }
  EXPECT_LE(pool->open_count(), 2u);
}

}  // namespace
}  // namespace corvane::db
