#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/app_data_move.hpp"
#include "core/cells.hpp"
#include "support/fake_shell.hpp"
#include "util/logging.hpp"

namespace velmora_studio_lib {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void write_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

const std::vector<std::string> kAllEvents = {"migration:checking", "migration:started",
                                             "migration:copying-data", "migration:updating-metadata",
                                             "migration:complete"};

class AppDataMove : public ::testing::Test {
 protected:
  void SetUp() override {
    log_ = corvane::log::capture();
    base_ = fs::temp_directory_path() / ("velmora-move-" + std::to_string(getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(base_);
    former_ = base_ / "com.velmora-studio.app";
    current_ = base_ / "com.velmora.studio";
    fs::create_directories(current_);
  }
  void TearDown() override { fs::remove_all(base_); }

  // The former installation: its database, a project beside it, and a
  // metadata file naming the former directory.
  void former_installation() {
    write_file(former_ / "databases/velmora_studio.db", "global database");
    write_file(former_ / "databases/projects/p1/project.db", "project database");
    write_file(former_ / "uploads/p1/app.py", "print('hi')\n");
    write_file(former_ / ".corvane-metadata",
               R"({"environments":{"a":{"path":"/base/com.velmora-studio.app/environments/a"},)"
               R"("b":{"path":"/base/com.velmora-studio.app/x/com.velmora-studio.app"}}})");
    fs::permissions(former_ / "uploads/p1/app.py", fs::perms::owner_read | fs::perms::owner_exec);
  }

  std::vector<std::string> run_move(corvane::Result<void, std::string>* result = nullptr) {
    testing::FakeSetupApp app(current_);
    auto moved = migrate_app_data(app);
    if (result) *result = moved;
    return app.event_names();
  }

  corvane::log::CapturingLogger* log_ = nullptr;
  fs::path base_, former_, current_;
};

TEST_F(AppDataMove, NoFormerDatabaseMovesNothing) {
  auto events = run_move();
  EXPECT_EQ(events, std::vector<std::string>{"migration:checking"});
  EXPECT_TRUE(log_->contains("Old database not found at: \"" +
                             (former_ / "databases/velmora_studio.db").string() +
                             "\", migration unnecessary"));
  EXPECT_TRUE(log_->contains("Base Application Support directory: \"" + base_.string() + "\""));
  EXPECT_EQ(LATEST_APP_EVENT().get(), (AppEvent{"migration:checking", "Checking for app data migration"}));
}

TEST_F(AppDataMove, ACurrentDatabaseMeansNothingToDo) {
  former_installation();
  write_file(current_ / "databases/velmora_studio.db", "current");
  EXPECT_EQ(run_move(), std::vector<std::string>{"migration:checking"});
  EXPECT_TRUE(log_->contains("Application database already exists at: "));
  EXPECT_EQ(read_file(current_ / "databases/velmora_studio.db"), "current");
  EXPECT_FALSE(fs::exists(current_ / "uploads"));
}

TEST_F(AppDataMove, CopiesTheWholeTreeAndPointsTheMetadataAtTheNewIdentifier) {
  former_installation();
  write_file(current_ / ".device_id", "new-device");
  corvane::Result<void, std::string> result;
  EXPECT_EQ(run_move(&result), kAllEvents);
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(read_file(current_ / "databases/velmora_studio.db"), "global database");
  EXPECT_EQ(read_file(current_ / "databases/projects/p1/project.db"), "project database");
  EXPECT_EQ(read_file(current_ / "uploads/p1/app.py"), "print('hi')\n");
  EXPECT_EQ(fs::status(current_ / "uploads/p1/app.py").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_exec);
  EXPECT_EQ(read_file(current_ / ".device_id"), "new-device");  // not in the former tree
  EXPECT_EQ(read_file(current_ / ".corvane-metadata"),
            R"({"environments":{"a":{"path":"/base/com.velmora.studio/environments/a"},)"
            R"("b":{"path":"/base/com.velmora.studio/x/com.velmora.studio"}}})");
  EXPECT_FALSE(fs::exists(current_ / kMoveInProgressFile));
  EXPECT_EQ(read_file(former_ / "databases/velmora_studio.db"), "global database");  // left in place
  EXPECT_EQ(LATEST_APP_EVENT().get(),
            (AppEvent{"migration:complete", "App data migration completed successfully"}));

  // The next start finds the current database.
  EXPECT_EQ(run_move(), std::vector<std::string>{"migration:checking"});
}

TEST_F(AppDataMove, WithoutAMetadataFileTheMoveCompletesWithoutEditingIt) {
  former_installation();
  fs::remove(former_ / ".corvane-metadata");
  EXPECT_EQ(run_move(), (std::vector<std::string>{"migration:checking", "migration:started",
                                                  "migration:copying-data", "migration:complete"}));
}

TEST_F(AppDataMove, LinksAreCopiedAsWhatTheyPointTo) {
  former_installation();
  write_file(base_ / "elsewhere/dir/file.txt", "linked file");
  fs::create_directory_symlink(base_ / "elsewhere/dir", former_ / "linked-dir");
  fs::create_symlink(base_ / "elsewhere/dir/file.txt", former_ / "linked-file");
  corvane::Result<void, std::string> result;
  run_move(&result);
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_TRUE(fs::is_directory(fs::symlink_status(current_ / "linked-dir")));
  EXPECT_EQ(read_file(current_ / "linked-dir/file.txt"), "linked file");
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(current_ / "linked-file")));
}

TEST_F(AppDataMove, AFailedCopyIsAFailureAndIsRedoneAtTheNextStart) {
  former_installation();
  // A special file after the database: the database arrives, the copy fails.
  ASSERT_EQ(mkfifo((former_ / "zz-pipe").c_str(), 0600), 0);
  corvane::Result<void, std::string> result;
  EXPECT_EQ(run_move(&result),
            (std::vector<std::string>{"migration:checking", "migration:started", "migration:copying-data"}));
  ASSERT_FALSE(result.ok());
  EXPECT_NE(result.error().find("zz-pipe"), std::string::npos) << result.error();
  EXPECT_TRUE(fs::exists(current_ / kMoveInProgressFile));

  // Whatever arrived, the unfinished move is not taken for a finished one.
  write_file(current_ / "databases/velmora_studio.db", "global database");
  fs::remove(former_ / "zz-pipe");
  EXPECT_EQ(run_move(&result), kAllEvents);
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_TRUE(log_->contains("An earlier app data migration did not finish; copying again"));
  EXPECT_FALSE(fs::exists(current_ / kMoveInProgressFile));
  EXPECT_EQ(read_file(current_ / "uploads/p1/app.py"), "print('hi')\n");
}

TEST_F(AppDataMove, AMetadataFileThatCannotBeEditedIsAFailure) {
  former_installation();
  write_file(former_ / ".corvane-metadata", "\xff\xfe not text");
  corvane::Result<void, std::string> result;
  EXPECT_EQ(run_move(&result),
            (std::vector<std::string>{"migration:checking", "migration:started", "migration:copying-data",
                                      "migration:updating-metadata"}));
  ASSERT_FALSE(result.ok());
  EXPECT_TRUE(result.error().starts_with("Failed to read .corvane-metadata file: ")) << result.error();
  EXPECT_TRUE(fs::exists(current_ / kMoveInProgressFile));
}

TEST_F(AppDataMove, UnresolvedDirectoriesAreErrors) {
  testing::FakeSetupApp unresolved(current_);
  unresolved.fail_app_data_dir("no home");
  auto result = migrate_app_data(unresolved);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "Failed to resolve app data dir");
  EXPECT_TRUE(log_->contains("Failed to resolve app data dir no home"));

  testing::FakeSetupApp root_only("/");
  auto at_root = migrate_app_data(root_only);
  ASSERT_FALSE(at_root.ok());
  EXPECT_EQ(at_root.error(), "Failed to get base Application Support directory");
}

TEST(CopyDirRecursive, RefusesWhatItCannotCopy) {
  const fs::path root = fs::temp_directory_path() / ("velmora-copy-" + std::to_string(getpid()));
  fs::remove_all(root);
  write_file(root / "file", "x");
  auto not_dir = utils::copy_dir_recursive(root / "file", root / "out");
  ASSERT_FALSE(not_dir.ok());
  EXPECT_EQ(not_dir.error(), "Source path is not a directory: \"" + (root / "file").string() + "\"");

  // A link back to an ancestor would copy the tree into itself forever.
  fs::create_directories(root / "tree/sub");
  fs::create_directory_symlink(root / "tree", root / "tree/sub/loop");
  auto loop = utils::copy_dir_recursive(root / "tree", root / "copy");
  ASSERT_FALSE(loop.ok());
  EXPECT_TRUE(loop.error().starts_with("Directory link loop at ")) << loop.error();
  fs::remove_all(root);
}

}  // namespace
}  // namespace velmora_studio_lib
