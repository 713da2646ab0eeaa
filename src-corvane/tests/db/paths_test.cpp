/*
 * Tests the helpers that build database file paths from the app data path and a project id. It
 * covers trailing-slash handling, the error when the app data path is empty, and the rejection of
 * ids that are not one plain path component. It also checks the path error when a parent directory
 * cannot be created.
 */
#include "db/paths.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "db/project_databases.hpp"
#include "support/db_support.hpp"
#include "support/test_support.hpp"

namespace corvane::db {
namespace {

TEST(DbPaths, GlobalPathWithOrWithoutTrailingSlash) {
  // A trailing slash on the base must not produce a doubled separator.
  for (std::string base : {"/data", "/data/"}) {
    testing::use_app_data(base);
    auto path = get_global_db_path();
    ASSERT_TRUE(path);
    EXPECT_EQ(*path, "/data/databases/velmora_studio.db");
  }
  // Uses the base left by the last loop pass.
  auto project = get_project_db_path("p1");
  ASSERT_TRUE(project);
  EXPECT_EQ(*project, "/data/databases/projects/p1/project.db");
}

TEST(DbPaths, UnsetAppDataPath) {
  testing::use_app_data("");
  // Every helper reports the same uninitialized error for an empty base.
  for (auto result : {get_global_db_path(), get_projects_dir(), get_project_db_path("p")}) {
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().display(), "Path error: APP_DATA_PATH not initialized");
  }
}

TEST(DbPaths, ProjectIdMustBeOnePlainComponent) {
  testing::TempDir dir;
  testing::use_app_data(dir.path());
  for (std::string id : {std::string(""), std::string("."), std::string(".."), std::string("../x"),
                         std::string("/tmp/x"), std::string("a/b"), std::string("a\0b", 3)}) {
    auto path = get_project_db_path(id);
    ASSERT_FALSE(path) << id;
    EXPECT_EQ(path.error().kind(), DbErrorKind::PathError);
    // The migration entry point rejects the same ids with a path error, before touching disk.
    auto migrated = migrate_project_database(id);
    ASSERT_FALSE(migrated) << id;
    EXPECT_EQ(migrated.error().kind(), DbErrorKind::PathError);
  }
  // No rejected id created anything under the app data path.
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(DbPaths, ParentThatCannotBeCreated) {
  testing::TempDir dir;
  // A regular file stands where the databases directory must go, so creating the directory fails.
  testing::write_file(dir.path() / "databases", "not a directory");
  testing::use_app_data(dir.path());
  auto result = prepare_database_file(*get_global_db_path());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().display().rfind("Path error: Failed to create directory: ", 0), 0u)
      << result.error().display();
}

}  // namespace
}  // namespace corvane::db
