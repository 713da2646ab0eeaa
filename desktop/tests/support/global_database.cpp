/*
 * Builds a test's global database in checked steps (prepare the file, open it, run the global
 * migrations), then runs the caller's seed SQL; a failed step ends the test through ASSERT_TRUE.
 */
#include "support/global_database.hpp"

#include <gtest/gtest.h>

#include "db/connection.hpp"
#include "db/migrations.hpp"
#include "db/paths.hpp"

namespace velmora_studio_lib::testing {

void make_global_database(const std::filesystem::path& path, const std::string& rows) {
  auto prepared = corvane::db::prepare_database_file(path.string());
  ASSERT_TRUE(prepared.ok()) << prepared.error().display();
  auto connection = corvane::db::Connection::open(path.string());
  ASSERT_TRUE(connection.ok()) << connection.error();
  auto migrated = corvane::db::run_pending_migrations(*connection, corvane::db::global_migrations());
  ASSERT_TRUE(migrated.ok()) << migrated.error();
  // An empty `rows` leaves only what the migrations made.
  if (rows.empty()) return;
  auto added = connection->exec("PRAGMA foreign_keys = OFF; " + rows);
  ASSERT_TRUE(added.ok()) << added.error() << " in: " << rows;
}

}  // namespace velmora_studio_lib::testing
