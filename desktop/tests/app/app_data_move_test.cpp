#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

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

bool entry_present(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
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

  // An empty current folder beside a fresh former installation.
  void start_over() {
    fs::remove_all(base_);
    fs::create_directories(current_);
    former_installation();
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

// Names under `root` that a copy uses while it writes a file.
std::vector<std::string> leftover_temporaries(const fs::path& root) {
  std::vector<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.path().filename().string().starts_with(".velmora-move-")) found.push_back(entry.path().string());
  }
  return found;
}

TEST_F(AppDataMove, AnUnfinishedMoveAddsOnlyWhatIsMissing) {
  struct Case {
    const char* what;
    std::function<void(const fs::path& entry)> plant;
  };
  const Case cases[] = {
      {"a special file", [](const fs::path& entry) { ASSERT_EQ(mkfifo(entry.c_str(), 0600), 0); }},
      {"a dangling link", [](const fs::path& entry) { fs::create_symlink("/nonexistent/velmora", entry); }},
      // A regular file whose read fails: the copy stops inside a file.
      {"a file that cannot be read", [](const fs::path& entry) { fs::create_symlink("/proc/self/mem", entry); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    start_over();
    const fs::path bad = former_ / "uploads/p1/bad-entry";
    c.plant(bad);

    corvane::Result<void, std::string> result;
    EXPECT_EQ(run_move(&result),
              (std::vector<std::string>{"migration:checking", "migration:started", "migration:copying-data"}));
    ASSERT_FALSE(result.ok());
    EXPECT_NE(result.error().find("bad-entry"), std::string::npos) << result.error();
    EXPECT_TRUE(fs::exists(current_ / kMoveInProgressFile));
    EXPECT_FALSE(entry_present(current_ / "uploads/p1/bad-entry"));
    EXPECT_EQ(leftover_temporaries(current_), std::vector<std::string>{});

    // The user works in the current folder; one former file has not arrived.
    write_file(current_ / "databases/velmora_studio.db", "the user's database");
    write_file(current_ / "uploads/p1/app.py", "the user's app");
    fs::remove(current_ / "databases/projects/p1/project.db");
    const auto users_work_is_there = [&] {
      EXPECT_EQ(read_file(current_ / "databases/velmora_studio.db"), "the user's database");
      EXPECT_EQ(read_file(current_ / "uploads/p1/app.py"), "the user's app");
    };

    // While the cause lasts, every start fails again and replaces nothing.
    log_->clear();
    run_move(&result);
    EXPECT_FALSE(result.ok());
    EXPECT_TRUE(log_->contains(kUnfinishedMoveRecord));
    users_work_is_there();

    // Once it is gone, the move is completed with what was missing.
    fs::remove(bad);
    EXPECT_EQ(run_move(&result), kAllEvents);
    ASSERT_TRUE(result.ok()) << result.error();
    users_work_is_there();
    EXPECT_EQ(read_file(current_ / "databases/projects/p1/project.db"), "project database");
    EXPECT_FALSE(fs::exists(current_ / kMoveInProgressFile));
    EXPECT_EQ(run_move(), std::vector<std::string>{"migration:checking"});
    users_work_is_there();
  }
}

TEST_F(AppDataMove, AMetadataFileThatCannotBeReadIsLoggedAndTheMoveCountsAsDone) {
  former_installation();
  write_file(former_ / ".corvane-metadata", "\xff\xfe not text");
  corvane::Result<void, std::string> result;
  EXPECT_EQ(run_move(&result), kAllEvents);
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_TRUE(log_->contains("Failed to read .corvane-metadata file: stream did not contain valid UTF-8"));
  EXPECT_FALSE(fs::exists(current_ / kMoveInProgressFile));

  // The user's work of the first start stays at the next.
  write_file(current_ / "databases/velmora_studio.db", "the user's database");
  write_file(current_ / "uploads/p1/app.py", "the user's app");
  EXPECT_EQ(run_move(), std::vector<std::string>{"migration:checking"});
  EXPECT_EQ(read_file(current_ / "databases/velmora_studio.db"), "the user's database");
  EXPECT_EQ(read_file(current_ / "uploads/p1/app.py"), "the user's app");
}

TEST_F(AppDataMove, LinksInTheCurrentFolderAreNeverWrittenThrough) {
  struct Case {
    const char* what;
    bool unfinished;   // an earlier move left its mark
    bool dangling;     // the link's target does not exist
    const char* link;  // in the current folder
    bool link_kept;    // else replaced by the former file
  };
  const Case cases[] = {
      {"a first move, a link to a file outside", false, false, "uploads/p1/app.py", false},
      {"an unfinished move, a link to a file outside", true, false, "uploads/p1/app.py", true},
      {"an unfinished move, a dangling link", true, true, "databases/projects/p1/project.db", true},
      {"the mark itself a link to a file outside", false, false, ".app-data-migration-incomplete", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    start_over();
    const fs::path outside = base_ / "outside.txt";
    if (!c.dangling) write_file(outside, "outside the data folder");
    if (c.unfinished) write_file(current_ / kMoveInProgressFile, "");
    fs::create_directories((current_ / c.link).parent_path());
    fs::create_symlink(outside, current_ / c.link);

    corvane::Result<void, std::string> result;
    run_move(&result);
    ASSERT_TRUE(result.ok()) << result.error();
    if (c.dangling) {
      EXPECT_FALSE(fs::exists(outside));
    } else {
      EXPECT_EQ(read_file(outside), "outside the data folder");
    }
    if (std::string_view(c.link) == kMoveInProgressFile) continue;
    EXPECT_EQ(fs::is_symlink(current_ / c.link), c.link_kept);
    if (!c.link_kept) {
      EXPECT_EQ(read_file(current_ / c.link), "print('hi')\n");
    }
  }
}

TEST(CopyDirRecursive, CopiesAtTheSameTimeLeaveWholeFiles) {
  const fs::path root = fs::temp_directory_path() / ("velmora-copies-" + std::to_string(getpid()));
  fs::remove_all(root);
  const std::string big(3 << 20, 'x');
  for (int i = 0; i < 20; ++i) write_file(root / "from" / ("dir" + std::to_string(i % 4)) / std::to_string(i), big);
  std::vector<std::thread> copies;
  for (int i = 0; i < 4; ++i) {
    const auto existing = i % 2 == 0 ? utils::Existing::Replace : utils::Existing::Keep;
    copies.emplace_back([&root, existing] {
      auto copied = utils::copy_dir_recursive(root / "from", root / "to", existing);
      EXPECT_TRUE(copied.ok()) << copied.error();
    });
  }
  for (auto& copy : copies) copy.join();
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(read_file(root / "to" / ("dir" + std::to_string(i % 4)) / std::to_string(i)), big) << i;
  }
  EXPECT_EQ(leftover_temporaries(root / "to"), std::vector<std::string>{});
  fs::remove_all(root);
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
