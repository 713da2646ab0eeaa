#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <thread>

#include "app/app_data_move.hpp"
#include "common/hostile_files.hpp"
#include "core/cells.hpp"
#include "support/fake_shell.hpp"
#include "support/global_database.hpp"
#include "util/logging.hpp"

namespace velmora_studio_lib {
namespace {

namespace fs = std::filesystem;
using Events = std::vector<std::string>;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void write_file(const fs::path& path, const std::string& text, fs::perms mode = fs::perms(0644)) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
  fs::permissions(path, mode);
}

bool entry_present(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

// Every entry under `root` as the user would see it: its kind, mode and
// content or link target, by path relative to `root`; links not followed.
std::map<std::string, std::string> tree_of(const fs::path& root) {
  std::map<std::string, std::string> tree;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const auto status = it->symlink_status();
    const auto mode = std::to_string(static_cast<unsigned>(status.permissions() & fs::perms::all));
    std::string what;
    if (fs::is_symlink(status)) {
      what = "link -> " + fs::read_symlink(it->path()).string();
    } else if (fs::is_directory(status)) {
      what = "folder " + mode;
    } else if (fs::is_regular_file(status)) {
      what = "file " + mode + " " + read_file(it->path());
    } else {
      what = "special";
    }
    tree[fs::relative(it->path(), root).string()] = what;
  }
  return tree;
}

const Events kAllEvents = {"migration:checking", "migration:started", "migration:copying-data",
                           "migration:updating-metadata", "migration:complete"};
const Events kCheckOnly = {"migration:checking"};
const Events kFailedMove = {"migration:checking", "migration:started", "migration:copying-data",
                            "migration:failed"};
// A move owed since a failed start, given up at this one.
const Events kGivenUp = {"migration:checking", "migration:failed"};

// More than one read of the copy's buffer, so that a copy can stop inside it.
const std::string kGlobalDatabase = "global database " + std::string(200 * 1024, 'g');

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

  // The former installation: its database, a project beside it with an
  // environment whose interpreter link leads nowhere, and a metadata file
  // naming the former directory.
  void former_installation() {
    write_file(former_ / "databases/velmora_studio.db", kGlobalDatabase, fs::perms(0600));
    write_file(former_ / "databases/projects/p1/project.db", "project database");
    write_file(former_ / "uploads/p1/app.py", "print('hi')\n", fs::perms(0500));
    write_file(former_ / "environments/p1/.venv/pyvenv.cfg", "home = /gone\n");
    fs::create_symlink("/nonexistent/velmora/python3.12", former_ / "environments/p1/.venv/python");
    fs::create_symlink("python", former_ / "environments/p1/.venv/python3");
    write_file(former_ / ".corvane-metadata",
               R"({"environments":{"a":{"path":"/base/com.velmora-studio.app/environments/a"},)"
               R"("b":{"path":"/base/com.velmora-studio.app/x/com.velmora-studio.app"}}})");
  }

  // An empty current folder beside a fresh former installation.
  void start_over() {
    fs::remove_all(base_);
    fs::create_directories(current_);
    former_installation();
  }

  Events run_move(corvane::Result<void, std::string>* result = nullptr, MoveOptions options = {}) {
    testing::FakeSetupApp app(current_);
    MOVE_NOTICE().set(std::nullopt);
    auto moved = migrate_app_data(app, options);
    if (result) *result = moved;
    failures_.clear();
    for (const auto& failed : app.fake_handle()->emitted("migration:failed")) {
      failures_.push_back(failed.payload.get<std::string>());
    }
    // What a page loaded later reads is what the event said.
    EXPECT_EQ(MOVE_NOTICE().get(),
              failures_.empty() ? std::optional<std::string>() : std::optional<std::string>(failures_.back()));
    return app.event_names();
  }

  // The current folder without the move's own records.
  std::map<std::string, std::string> current_tree() {
    auto tree = tree_of(current_);
    tree.erase(std::string(kMoveDoneRecord));
    tree.erase(std::string(kMoveOwedRecord));
    return tree;
  }

  // A move at this start that fails with ENOSPC at the `nth` call of the
  // fault point (the database's placement when `nth` is -1).
  void failed_move(const char* point, int nth) {
    int calls = 0;
    MoveOptions options;
    options.fault_point = [&](std::string_view at, const fs::path& path) {
      if (at != point) return 0;
      if (nth < 0) return path == current_ / kDatabaseMarker ? ENOSPC : 0;
      return ++calls == nth ? ENOSPC : 0;
    };
    corvane::Result<void, std::string> result;
    ASSERT_EQ(run_move(&result, options), kFailedMove);
    ASSERT_FALSE(result.ok());
  }

  // A start killed (SIGKILL) at the `nth` call of the fault point (the
  // database's placement when `nth` is -1), counting only calls about
  // `only_file` when given. It runs in a child, so that the kill is a real
  // one and leaves what a killed process leaves.
  void killed_move(const char* point, int nth, const char* only_file) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      int calls = 0;
      MoveOptions options;
      options.fault_point = [&](std::string_view at, const fs::path& path) {
        if (at != point || (only_file && path.filename() != only_file)) return 0;
        const bool database = path == current_ / kDatabaseMarker;
        if ((nth < 0 && database) || (nth > 0 && ++calls == nth)) ::raise(SIGKILL);
        return 0;
      };
      testing::FakeSetupApp app(current_);
      (void)migrate_app_data(app, options);
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the move was not stopped";
  }

  // What the rest of a start leaves: its backend creates the database, with
  // `rows` of what the user made in it, and its metadata file.
  void backend_started(const std::string& rows = "") {
    testing::make_global_database(current_ / kDatabaseMarker, rows);
    write_file(current_ / ".corvane-metadata", R"({"environments":{}})", fs::perms(0600));
  }

  size_t warnings_naming(const std::string& fragment) const {
    size_t n = 0;
    for (const auto& record : log_->records()) {
      if (record.level == corvane::log::Level::Warn && record.message.find(fragment) != std::string::npos) ++n;
    }
    return n;
  }

  corvane::log::CapturingLogger* log_ = nullptr;
  fs::path base_, former_, current_;
  // The payloads of the last move's "migration:failed", which the start-up
  // screen shows.
  std::vector<std::string> failures_;
};

TEST_F(AppDataMove, NoFormerDatabaseMovesNothing) {
  auto events = run_move();
  EXPECT_EQ(events, kCheckOnly);
  EXPECT_TRUE(log_->contains("Old database not found at: \"" +
                             (former_ / "databases/velmora_studio.db").string() +
                             "\", migration unnecessary"));
  EXPECT_TRUE(log_->contains("Base Application Support directory: \"" + base_.string() + "\""));
  EXPECT_EQ(LATEST_APP_EVENT().get(), (AppEvent{"migration:checking", "Checking for app data migration"}));
  EXPECT_TRUE(fs::is_empty(current_));
}

TEST_F(AppDataMove, ACurrentDatabaseMeansNothingToDo) {
  former_installation();
  write_file(current_ / "databases/velmora_studio.db", "current");
  EXPECT_EQ(run_move(), kCheckOnly);
  EXPECT_TRUE(log_->contains("Application database already exists at: "));
  EXPECT_EQ(read_file(current_ / "databases/velmora_studio.db"), "current");
  EXPECT_FALSE(fs::exists(current_ / "uploads"));
  // From now on the move counts as done, whatever becomes of the database.
  fs::remove(current_ / "databases/velmora_studio.db");
  EXPECT_EQ(run_move(), kCheckOnly);
  EXPECT_FALSE(fs::exists(current_ / "uploads"));
}

TEST_F(AppDataMove, CopiesTheWholeTreeAndPointsTheMetadataAtTheNewIdentifier) {
  former_installation();
  write_file(current_ / ".device_id", "new-device");
  const auto former_before = tree_of(former_);
  corvane::Result<void, std::string> result;
  const mode_t umask_before = ::umask(0);  // modes must not depend on it
  const auto events = run_move(&result);
  ::umask(umask_before);
  EXPECT_EQ(events, kAllEvents);
  ASSERT_TRUE(result.ok()) << result.error();

  auto expected = former_before;
  for (auto& [path, what] : expected) {
    if (what.starts_with("folder")) what = "folder 448";  // 0700
  }
  // The environment's interpreter links lead nowhere: nothing to copy.
  for (const char* link : {"environments/p1/.venv/python", "environments/p1/.venv/python3"}) {
    expected.erase(link);
    EXPECT_EQ(warnings_naming(std::string(kLeftOutWarning) + "\"" + (former_ / link).string() + "\""), 1u) << link;
  }
  expected[".corvane-metadata"] =
      "file 420 "  // 0644, as the former file
      R"({"environments":{"a":{"path":"/base/com.velmora.studio/environments/a"},)"
      R"("b":{"path":"/base/com.velmora.studio/x/com.velmora.studio"}}})";
  expected[".device_id"] = "file 420 new-device";  // not in the former tree
  auto current = current_tree();
  // The metadata file is the backend's to keep private; its mode is its own.
  current[".corvane-metadata"] = "file 420 " + read_file(current_ / ".corvane-metadata");
  EXPECT_EQ(current, expected);
  EXPECT_EQ(tree_of(former_), former_before);  // left in place
  EXPECT_TRUE(entry_present(current_ / kMoveDoneRecord));
  EXPECT_EQ(LATEST_APP_EVENT().get(),
            (AppEvent{"migration:complete", "App data migration completed successfully"}));

  EXPECT_EQ(run_move(), kCheckOnly);
}

TEST_F(AppDataMove, WithoutAMetadataFileTheMoveCompletesWithoutEditingIt) {
  former_installation();
  fs::remove(former_ / ".corvane-metadata");
  EXPECT_EQ(run_move(), (Events{"migration:checking", "migration:started", "migration:copying-data",
                                "migration:complete"}));
  EXPECT_FALSE(entry_present(current_ / ".corvane-metadata"));
}

TEST_F(AppDataMove, LinksAreCopiedAsWhatTheyPointTo) {
  former_installation();
  const fs::path elsewhere = base_ / "elsewhere";
  write_file(elsewhere / "dir/file.txt", "linked file", fs::perms(0640));
  write_file(elsewhere / "dir/sub/deeper.txt", "deeper");
  fs::create_symlink("file.txt", elsewhere / "dir/again.txt");
  fs::create_directory_symlink(elsewhere / "dir", former_ / "linked-dir");
  fs::create_symlink(elsewhere / "dir/file.txt", former_ / "linked-file");
  // Inside the tree, relative, as a project may link its own files.
  fs::create_directory_symlink("p1", former_ / "uploads/p2");
  fs::create_symlink("uploads/p1/app.py", former_ / "app-link.py");
  const auto elsewhere_before = tree_of(elsewhere);

  corvane::Result<void, std::string> result;
  EXPECT_EQ(run_move(&result), kAllEvents);
  ASSERT_TRUE(result.ok()) << result.error();
  using Tree = std::map<std::string, std::string>;
  for (const char* folder : {"linked-dir", "uploads/p2"}) {
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(current_ / folder))) << folder;
  }
  EXPECT_EQ(tree_of(current_ / "linked-dir"), (Tree{{"file.txt", "file 416 linked file"},  // 0640, the target's
                                                    {"again.txt", "file 416 linked file"},
                                                    {"sub", "folder 448"},
                                                    {"sub/deeper.txt", "file 420 deeper"}}));
  EXPECT_EQ(tree_of(current_ / "uploads/p2"), (Tree{{"app.py", "file 320 print('hi')\n"}}));
  for (const char* file : {"linked-file", "app-link.py"}) {
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(current_ / file))) << file;
  }
  EXPECT_EQ(read_file(current_ / "linked-file"), "linked file");
  EXPECT_EQ(fs::status(current_ / "linked-file").permissions(), fs::perms(0640));
  EXPECT_EQ(read_file(current_ / "app-link.py"), "print('hi')\n");
  EXPECT_EQ(tree_of(elsewhere), elsewhere_before);
  EXPECT_TRUE(fs::is_symlink(former_ / "linked-dir"));  // the former tree is left as it was
}

TEST_F(AppDataMove, AMetadataFileThatCannotBeReadIsLoggedAndTheMoveCountsAsDone) {
  former_installation();
  write_file(former_ / ".corvane-metadata", "\xff\xfe not text");
  corvane::Result<void, std::string> result;
  EXPECT_EQ(run_move(&result), kAllEvents);
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_TRUE(log_->contains("Failed to read .corvane-metadata file: stream did not contain valid UTF-8"));
  EXPECT_EQ(read_file(current_ / ".corvane-metadata"), "\xff\xfe not text");
  EXPECT_EQ(run_move(), kCheckOnly);
}

TEST_F(AppDataMove, WhatTheUserRemovesAfterTheMoveStaysRemoved) {
  struct Case {
    const char* what;
    std::vector<const char*> removed;
    std::function<void()> then = [] {};
  };
  // Whatever lies at the record's name says the move was made.
  const auto record_replaced_by = [this](std::function<void(const fs::path&)> make) {
    return [this, make] {
      fs::remove(current_ / kMoveDoneRecord);
      make(current_ / kMoveDoneRecord);
    };
  };
  const Case cases[] = {
      {"a project", {"uploads/p1", "databases/projects/p1", "environments/p1"}},
      {"the global database too", {"uploads/p1", "databases/projects/p1", "databases/velmora_studio.db"}},
      {"everything but the record", {"databases", "uploads", "environments", ".corvane-metadata"}},
      {"the global database, the record now a folder",
       {"databases/velmora_studio.db"},
       record_replaced_by([](const fs::path& record) { fs::create_directory(record); })},
      {"the global database, the record now a named pipe",
       {"databases/velmora_studio.db"},
       record_replaced_by([](const fs::path& record) { ASSERT_EQ(::mkfifo(record.c_str(), 0600), 0); })},
      {"the global database, the record now a link whose target is gone",
       {"databases/velmora_studio.db"},
       record_replaced_by([this](const fs::path& record) { fs::create_symlink(base_ / "nowhere", record); })},
      {"nothing, while the former installation gained a project",
       {},
       [this] {
         write_file(former_ / "uploads/p2/app.py", "print('later')\n");
         write_file(former_ / "databases/projects/p2/project.db", "a later project");
         write_file(former_ / "databases/velmora_studio.db", "the former database, changed");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    start_over();
    // One entry the move cannot copy: it must not keep the move unfinished.
    ASSERT_EQ(::mkfifo((former_ / "environments/p1/.venv/pipe").c_str(), 0600), 0);
    log_->clear();
    corvane::Result<void, std::string> result;
    EXPECT_EQ(run_move(&result), kAllEvents);
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(warnings_naming((former_ / "environments/p1/.venv/pipe").string()), 1u);
    EXPECT_EQ(warnings_naming((former_ / "environments/p1/.venv/python").string() + "\""), 1u);
    for (const char* entry : c.removed) fs::remove_all(current_ / entry);
    c.then();
    const auto left = current_tree();

    for (int start = 0; start < 3; ++start) {
      SCOPED_TRACE("later start " + std::to_string(start));
      log_->clear();
      EXPECT_EQ(run_move(&result), kCheckOnly);
      EXPECT_TRUE(result.ok());
      EXPECT_EQ(current_tree(), left);
      // The former tree is not walked again.
      EXPECT_EQ(warnings_naming(std::string(kLeftOutWarning)), 0u);
    }
  }
}

TEST_F(AppDataMove, EntriesThatCannotBeCopiedAreLeftOutAndLinksAreFollowed) {
  enum class Copied { No, AsFile, AsFolder };
  struct Case {
    const char* what;
    std::function<void(const fs::path& entry)> plant;
    Copied copied;
    const char* sample = nullptr;           // a file of the copied folder
    const char* left_out_inside = nullptr;  // below the entry, left out while the rest is copied
  };
  // Bound at a short path (the tree's is too long for a socket address),
  // then moved into the tree.
  const auto socket_at = [](const fs::path& entry) {
    const fs::path bound = fs::temp_directory_path() / ("vm-sock-" + std::to_string(getpid()));
    fs::remove(bound);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, bound.c_str(), sizeof(address.sun_path) - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ::close(fd);
    fs::rename(bound, entry);
  };
  const fs::path outside = base_ / "outside";
  const Case cases[] = {
      {"a named pipe", [](const fs::path& entry) { ASSERT_EQ(::mkfifo(entry.c_str(), 0600), 0); }, Copied::No},
      {"a socket", socket_at, Copied::No},
      {"a link whose target is gone", [](const fs::path& entry) { fs::create_symlink("/nonexistent/velmora", entry); },
       Copied::No},
      {"a link to /dev/zero", [](const fs::path& entry) { fs::create_symlink("/dev/zero", entry); }, Copied::No},
      {"a link to a named pipe",
       [&](const fs::path& entry) {
         fs::create_directories(outside);
         ASSERT_EQ(::mkfifo((outside / "pipe").c_str(), 0600), 0);
         fs::create_symlink(outside / "pipe", entry);
       },
       Copied::No},
      {"a loop of links",
       [](const fs::path& entry) {
         fs::create_symlink("other", entry);
         fs::create_symlink(entry.filename(), entry.parent_path() / "other");
       },
       Copied::No},
      {"a link to the tree's own root", [&](const fs::path& entry) { fs::create_directory_symlink(former_, entry); },
       Copied::No},
      {"a link to the folder it is in", [](const fs::path& entry) { fs::create_directory_symlink(".", entry); },
       Copied::No},
      {"a link to a file", [](const fs::path& entry) { fs::create_symlink("app.py", entry); }, Copied::AsFile},
      {"a link to a folder", [](const fs::path& entry) { fs::create_directory_symlink("../../databases", entry); },
       Copied::AsFolder, "projects/p1/project.db"},
      {"a link to the data folder the copy is made in",
       [&](const fs::path& entry) {
         write_file(current_ / ".device_id", "new-device");
         fs::create_directory_symlink(current_, entry);
       },
       Copied::AsFolder, ".device_id", ".app-data-migration-staging/tree"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    start_over();
    const fs::path bad = former_ / "uploads/p1/bad-entry";
    c.plant(bad);
    log_->clear();
    corvane::Result<void, std::string> result;
    EXPECT_EQ(run_move(&result), kAllEvents);
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(read_file(current_ / "databases/velmora_studio.db"), kGlobalDatabase);
    EXPECT_EQ(read_file(current_ / "uploads/p1/app.py"), "print('hi')\n");
    const fs::path copied = current_ / "uploads/p1/bad-entry";
    const std::string warning_about = std::string(kLeftOutWarning) + "\"" + bad.string();
    switch (c.copied) {
      case Copied::No:
        EXPECT_FALSE(entry_present(copied));
        EXPECT_EQ(warnings_naming(warning_about + "\""), 1u);
        break;
      case Copied::AsFile:
        ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(copied)));
        EXPECT_EQ(read_file(copied), read_file(bad));
        EXPECT_EQ(fs::status(copied).permissions(), fs::status(bad).permissions());
        break;
      case Copied::AsFolder:
        ASSERT_TRUE(fs::is_directory(fs::symlink_status(copied)));
        EXPECT_EQ(read_file(copied / c.sample), read_file(bad / c.sample));
        break;
    }
    if (c.copied != Copied::No) {
      EXPECT_EQ(warnings_naming(warning_about), c.left_out_inside ? 1u : 0u);
      if (c.left_out_inside) {
        EXPECT_EQ(warnings_naming(warning_about + "/" + c.left_out_inside + "\""), 1u);
        EXPECT_FALSE(entry_present(copied / c.left_out_inside));
      }
    }
    EXPECT_EQ(run_move(), kCheckOnly);
  }
}

// A regular file of the user's that is there but cannot be read (mode 000,
// as a run under sudo leaves root's files to the user, or a read that
// fails half-way) is no entry to leave out: the move fails with nothing of
// it placed, names the file in its warning and in the event the start-up
// screen shows, stays owed and is tried again at every start, so that once
// the user mends the file it is moved whole. Special kinds are still left
// out (EntriesThatCannotBeCopiedAreLeftOutAndLinksAreFollowed).
TEST_F(AppDataMove, AFileThatCannotBeReadFailsTheMoveWhichIsTriedAgain) {
  struct Case {
    const char* what;
    const char* entry;  // in the former folder: the one the failure names
    std::function<void(const fs::path& entry)> spoil, mend;
    bool read_fails = false;  // the read of the entry fails half-way, until mended
  };
  const fs::path outside = base_ / "outside";
  const auto mode = [](fs::perms perms) { return [perms](const fs::path& entry) { fs::permissions(entry, perms); }; };
  const Case cases[] = {
      {"a project database of mode 000", "databases/projects/p1/project.db", mode(fs::perms::none),
       mode(fs::perms(0644))},
      {"the global database of mode 000", "databases/velmora_studio.db", mode(fs::perms::none),
       mode(fs::perms(0600))},
      {"a project's folder of mode 000", "databases/projects/p1", mode(fs::perms::none), mode(fs::perms(0755))},
      {"a link to a file of mode 000",
       "uploads/p1/sales.csv",
       [&](const fs::path& entry) {
         write_file(outside / "sales.csv", "region,total\n", fs::perms::none);
         fs::create_symlink(outside / "sales.csv", entry);
       },
       [&](const fs::path&) { fs::permissions(outside / "sales.csv", fs::perms(0644)); }},
      {"a file whose read fails half-way",
       "uploads/p1/big.csv",
       [](const fs::path& entry) { write_file(entry, std::string(300 * 1024, 'x')); },
       [](const fs::path&) {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    start_over();
    write_file(current_ / ".device_id", "new-device");
    const fs::path entry = former_ / c.entry;
    // Mode bits hold for this test run as root too.
    corvane::testing::WithoutFileOverrides as_the_user;
    c.spoil(entry);
    bool mended = false;
    MoveOptions options;
    options.fault_point = [&](std::string_view point, const fs::path& path) {
      return c.read_fails && !mended && point == "read" && path == entry ? EIO : 0;
    };
    const std::string named = "\"" + entry.string() + "\"";
    auto before = current_tree();

    for (int start = 1; start <= 2; ++start) {
      SCOPED_TRACE("start " + std::to_string(start));
      log_->clear();
      corvane::Result<void, std::string> result;
      EXPECT_EQ(run_move(&result, options), kFailedMove);
      ASSERT_FALSE(result.ok());
      EXPECT_NE(result.error().find("Cannot read " + named), std::string::npos) << result.error();
      EXPECT_EQ(warnings_naming(named), 1u);
      ASSERT_EQ(failures_.size(), 1u);
      EXPECT_NE(failures_[0].find(named), std::string::npos) << failures_[0];
      // Analytics is told that the move stays owed, not what it names.
      EXPECT_TRUE(log_->contains("Event `migration:failed` with payload `" + std::string(kMoveOwedTracked) + "`"));
      EXPECT_EQ(warnings_naming(std::string(kLeftOutWarning)), 0u);
      EXPECT_EQ(current_tree(), before);
      EXPECT_TRUE(entry_present(current_ / kMoveOwedRecord));
      EXPECT_FALSE(entry_present(current_ / kMoveDoneRecord));
      EXPECT_FALSE(entry_present(current_ / kMoveStagingFolder));
      // The session after the failure: a fresh database, nothing made in it.
      if (start == 1) {
        backend_started();
        before = current_tree();
      }
    }

    c.mend(entry);
    mended = true;
    corvane::Result<void, std::string> result;
    EXPECT_EQ(run_move(&result, options), kAllEvents);
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(read_file(current_ / "databases/velmora_studio.db"), kGlobalDatabase);
    EXPECT_EQ(read_file(current_ / "databases/projects/p1/project.db"), "project database");
    EXPECT_EQ(read_file(current_ / c.entry), read_file(entry));
    EXPECT_TRUE(entry_present(current_ / kMoveDoneRecord));
    EXPECT_EQ(run_move(), kCheckOnly);
  }
}

// A move given up because the user made something since it failed is not
// called complete: the log and the event the start-up screen shows say
// that the former data stayed behind, and where.
TEST_F(AppDataMove, AMoveGivenUpIsNotCalledCompleteAndNamesWhatStayedBehind) {
  start_over();
  corvane::testing::WithoutFileOverrides as_the_user;
  fs::permissions(former_ / "databases/projects/p1/project.db", fs::perms::none);
  corvane::Result<void, std::string> result;
  EXPECT_EQ(run_move(&result), kFailedMove);
  backend_started("INSERT INTO project (id, name) VALUES ('p9', 'Made since')");
  const auto session = current_tree();
  log_->clear();

  EXPECT_EQ(run_move(&result), kGivenUp);
  EXPECT_TRUE(result.ok()) << result.error();
  const std::string stays = std::string(kNotMovedWarning) + "\"" + former_.string() + "\"";
  EXPECT_EQ(warnings_naming(stays), 1u);
  EXPECT_EQ(failures_, (std::vector<std::string>{stays}));
  EXPECT_TRUE(log_->contains("Event `migration:failed` with payload `" + std::string(kMoveGivenUpTracked) + "`"));
  EXPECT_EQ(current_tree(), session);
  EXPECT_EQ(run_move(), kCheckOnly);
}

TEST_F(AppDataMove, AFailedMoveLeavesTheCurrentFolderAsItWasAndTheNextStartMovesAgain) {
  struct Case {
    const char* what;
    const char* point;
    int nth;  // the how-many-th call of the point fails
    const char* error;
  };
  const Case cases[] = {
      {"a write of the copy", "write", 2, "Cannot copy to "},
      {"the mark of the finished copy", "staged", 1, "Failed to mark the copy as finished"},
      {"the first entry moved into place", "place", 1, "into place"},
      {"the fifth entry moved into place, after replaced ones", "place", 5, "into place"},
      {"the database, last", "place", -1, "velmora_studio.db\" into place"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    start_over();
    // What this version's setup made before the move, some of it under
    // names the former tree uses too.
    write_file(current_ / ".device_id", "new-device");
    write_file(former_ / ".device_id", "former-device");
    write_file(current_ / "logs/today.log", "this start's log");
    write_file(former_ / "logs/old.log", "the former log");
    fs::create_directories(current_ / "uploads");
    fs::create_symlink(base_ / "nowhere", current_ / "uploads/dangling");
    write_file(former_ / "uploads/dangling", "former file in place of a link");
    const auto before = current_tree();

    int calls = 0;
    MoveOptions options;
    options.fault_point = [&](std::string_view point, const fs::path& path) {
      if (point != c.point) return 0;
      const bool database = path == current_ / kDatabaseMarker;
      if (c.nth < 0) return database ? ENOSPC : 0;
      return ++calls == c.nth ? ENOSPC : 0;
    };
    corvane::Result<void, std::string> result;
    EXPECT_EQ(run_move(&result, options), kFailedMove);
    ASSERT_FALSE(result.ok());
    EXPECT_NE(result.error().find(c.error), std::string::npos) << result.error();
    EXPECT_EQ(current_tree(), before);

    EXPECT_EQ(run_move(&result), kAllEvents);
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(read_file(current_ / "databases/velmora_studio.db"), kGlobalDatabase);
    EXPECT_EQ(read_file(current_ / ".device_id"), "former-device");
    EXPECT_EQ(read_file(current_ / "logs/today.log"), "this start's log");
    EXPECT_EQ(read_file(current_ / "logs/old.log"), "the former log");
    EXPECT_EQ(read_file(current_ / "uploads/dangling"), "former file in place of a link");
    EXPECT_FALSE(entry_present(current_ / kMoveStagingFolder));
  }
}

TEST_F(AppDataMove, AStartKilledDuringTheMoveIsUndoneOrCompletedByTheNext) {
  // What an uninterrupted move makes.
  start_over();
  ASSERT_EQ(run_move(), kAllEvents);
  const auto whole = current_tree();

  struct Case {
    const char* what;
    const char* point;
    int nth;                   // the how-many-th call of the point; -1: the database's placement
    const char* only_file;     // counting only calls about this file, when given
    bool current_as_it_was;    // right after the kill, staging aside
    Events next_start;
  };
  const Case cases[] = {
      {"inside the database's copy", "read", 2, "velmora_studio.db", true, kAllEvents},
      {"after some files were copied", "write", 6, nullptr, true, kAllEvents},
      {"with the copy finished, not yet marked", "staged", 1, nullptr, true, kAllEvents},
      {"before the first entry is moved into place", "place", 1, nullptr, true, kAllEvents},
      {"with half the entries in place", "place", 3, nullptr, false, kAllEvents},
      {"before the database is moved into place", "place", -1, nullptr, false, kAllEvents},
      {"before the move is recorded as done", "recorded", 1, nullptr, false, kCheckOnly},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    start_over();
    write_file(current_ / ".device_id", "new-device");
    auto before = current_tree();

    ASSERT_NO_FATAL_FAILURE(killed_move(c.point, c.nth, c.only_file));
    if (c.current_as_it_was) {
      auto after = current_tree();
      std::erase_if(after, [](const auto& entry) { return entry.first.starts_with(kMoveStagingFolder); });
      EXPECT_EQ(after, before);
    }

    corvane::Result<void, std::string> result;
    EXPECT_EQ(run_move(&result), c.next_start);
    ASSERT_TRUE(result.ok()) << result.error();
    auto expected = whole;
    expected[".device_id"] = before[".device_id"];
    EXPECT_EQ(current_tree(), expected);
    EXPECT_TRUE(entry_present(current_ / kMoveDoneRecord));
    EXPECT_EQ(run_move(), kCheckOnly);
  }
}

// A move placed whole is made, whether or not its record could be written
// or a start was killed before it: the database in place is the former
// one, never taken for one the backend created after a failed move, so no
// later start copies again over what the user changed since, nor warns
// that the data was not moved.
TEST_F(AppDataMove, AMoveInPlaceWithoutItsRecordIsNotMadeAgain) {
  struct Former {
    const char* what;
    const char* rows;
  };
  const Former formers[] = {
      {"a former database holding nothing made", ""},
      {"a former database holding a project", "INSERT INTO project (id, name) VALUES ('p1', 'Former')"},
  };
  struct Case {
    const char* what;
    std::function<void()> move;
  };
  const Case cases[] = {
      {"the record could not be written",
       [this] {
         MoveOptions options;
         options.fault_point = [](std::string_view point, const fs::path&) { return point == "recorded" ? ENOSPC : 0; };
         corvane::Result<void, std::string> result;
         EXPECT_EQ(run_move(&result, options), kAllEvents);
         EXPECT_TRUE(result.ok()) << result.error();
       }},
      {"killed before the record, and the next start killed before it too",
       [this] {
         ASSERT_NO_FATAL_FAILURE(killed_move("recorded", 1, nullptr));
         ASSERT_NO_FATAL_FAILURE(killed_move("recorded", 1, nullptr));
       }},
  };
  for (const auto& former : formers) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(former.what) + ", " + c.what);
      start_over();
      fs::remove(former_ / kDatabaseMarker);
      testing::make_global_database(former_ / kDatabaseMarker, former.rows);
      c.move();
      ASSERT_EQ(read_file(current_ / kDatabaseMarker), read_file(former_ / kDatabaseMarker));
      // The session since removed a project's files and rewrote its metadata.
      fs::remove_all(current_ / "uploads/p1");
      fs::remove_all(current_ / "environments/p1");
      write_file(current_ / ".corvane-metadata", R"({"environments":{"since":{}}})", fs::perms(0600));
      auto left = current_tree();
      // What a killed start left of the copy goes at the next.
      std::erase_if(left, [](const auto& entry) { return entry.first.starts_with(kMoveStagingFolder); });

      for (int start = 0; start < 3; ++start) {
        SCOPED_TRACE("later start " + std::to_string(start));
        log_->clear();
        corvane::Result<void, std::string> result;
        EXPECT_EQ(run_move(&result), kCheckOnly);
        EXPECT_TRUE(result.ok()) << result.error();
        EXPECT_EQ(current_tree(), left);
        EXPECT_EQ(warnings_naming(""), 0u);
      }
    }
  }
}

TEST_F(AppDataMove, AMoveStoppedWhileItIsTakenBackOrFinishedEndsWholeOrAsItWas) {
  // The current folder holds entries under names of the former tree, so
  // that the move replaces some and a take-back has them to put back.
  const auto set_up = [&] {
    start_over();
    write_file(current_ / ".device_id", "new-device");
    write_file(former_ / ".device_id", "former-device");
    fs::create_directories(current_ / "uploads");
    fs::create_symlink(base_ / "nowhere", current_ / "uploads/dangling");
    write_file(former_ / "uploads/dangling", "former file in place of a link");
  };
  set_up();
  ASSERT_EQ(run_move(), kAllEvents);
  const auto whole = current_tree();

  using About = std::function<bool(const fs::path&)>;
  const About any = [](const fs::path&) { return true; };
  const About database = [this](const fs::path& path) { return path == current_ / kDatabaseMarker; };
  const About replaced = [this](const fs::path& path) {
    return path == current_ / ".device_id" || path == current_ / "uploads/dangling";
  };
  struct Fault {
    const char* point;
    About about;  // which calls of the point count
    int nth;
    std::function<int()> act;
  };
  const std::function<int()> fail = [] { return ENOSPC; };
  const std::function<int()> kill = [] { return ::raise(SIGKILL); };
  // The removal stopped part-way: some of the copy gone, the rest left.
  const std::function<int()> kill_half_removed = [this] {
    fs::remove_all(current_ / kMoveStagingFolder / "tree/uploads");
    return ::raise(SIGKILL);
  };
  enum class Ends { Killed, Failed };
  struct Start {
    std::vector<Fault> faults;
    Ends ends;
  };
  struct Case {
    const char* what;
    std::vector<Start> starts;
    Events next_clean_start;
  };
  const Case cases[] = {
      {"killed while a failed placement is taken back",
       {{{{"place", database, 1, fail}, {"take back", replaced, 2, kill}}, Ends::Killed}},
       kAllEvents},
      {"killed while a taken-back copy is removed",
       {{{{"place", database, 1, fail}, {"discard", any, 1, kill_half_removed}}, Ends::Killed}},
       kAllEvents},
      {"killed while placing, then a placement that fails",
       {{{{"place", database, 1, kill}}, Ends::Killed}, {{{"place", database, 1, fail}}, Ends::Failed}},
       kAllEvents},
      {"killed while placing, killed while taking back, then a placement that fails",
       {{{{"place", database, 1, kill}}, Ends::Killed},
        {{{"place", database, 1, fail}, {"take back", any, 2, kill}}, Ends::Killed},
        {{{"place", database, 1, fail}}, Ends::Failed}},
       kAllEvents},
      {"killed while the copy of a finished move is removed",
       {{{{"discard", any, 1, kill_half_removed}}, Ends::Killed}},
       kCheckOnly},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    set_up();
    const auto before = current_tree();
    for (size_t n = 0; n < c.starts.size(); ++n) {
      SCOPED_TRACE("start " + std::to_string(n + 1));
      const Start& start = c.starts[n];
      const pid_t child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        MoveOptions options;
        options.fault_point = [faults = start.faults, calls = std::vector<int>(start.faults.size())](
                                  std::string_view point, const fs::path& path) mutable {
          for (size_t i = 0; i < faults.size(); ++i) {
            if (point == faults[i].point && faults[i].about(path) && ++calls[i] == faults[i].nth) {
              return faults[i].act();
            }
          }
          return 0;
        };
        testing::FakeSetupApp app(current_);
        ::_exit(migrate_app_data(app, options).ok() ? 0 : 1);
      }
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      if (start.ends == Ends::Killed) {
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the start was not stopped";
      } else {
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "the move did not fail";
        EXPECT_EQ(current_tree(), before);
      }
    }
    corvane::Result<void, std::string> result;
    EXPECT_EQ(run_move(&result), c.next_clean_start);
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(current_tree(), whole);
    EXPECT_FALSE(entry_present(current_ / kMoveStagingFolder));
  }
}

// A move that fails without a kill leaves the current folder as it was and
// the start goes on, so its backend creates a database there. The move is
// still owed and is made at a later start while that database holds
// nothing the user made; once it holds their work, the former data stays
// where it is, said once.
TEST_F(AppDataMove, AFailedMoveIsMadeLaterUnlessTheNewDatabaseHoldsTheUsersWork) {
  start_over();
  write_file(current_ / ".device_id", "new-device");
  ASSERT_EQ(run_move(), kAllEvents);
  const auto whole = current_tree();

  struct Failure {
    const char* what;
    const char* point;
    int nth;
  };
  const Failure failures[] = {
      {"a write of the copy", "write", 2},
      {"the database's placement", "place", -1},
  };
  struct Since {
    const char* what;
    const char* rows;
    bool moved;
  };
  const Since made_since[] = {
      {"nothing", "", true},
      {"nothing, but signed in, the licence accepted",
       "INSERT INTO settings (id) VALUES ('s');"
       "INSERT INTO eula_acceptance VALUES ('e1', 'u1', '1.0', 0);"
       "INSERT INTO team (id, external_id) VALUES ('t1', 'x1');"
       "INSERT INTO \"user\" (id, external_id, auth_method) VALUES ('u1', 'x1', 'cloud')",
       true},
      {"privacy mode turned on", "INSERT INTO settings (id, privacy_mode_enabled) VALUES ('s', 1)", false},
      {"a project", "INSERT INTO project (id, name) VALUES ('p9', 'Made since')", false},
      {"a conversation", "INSERT INTO conversations VALUES ('c9', 0, 0)", false},
  };
  const std::string not_moved = std::string(kNotMovedWarning) + "\"" + former_.string() + "\"";
  for (const auto& failure : failures) {
    for (const auto& since : made_since) {
      SCOPED_TRACE(std::string(failure.what) + " failed, then the user made " + since.what);
      start_over();
      write_file(current_ / ".device_id", "new-device");
      log_->clear();
      failed_move(failure.point, failure.nth);
      backend_started(since.rows);
      const auto before = current_tree();

      corvane::Result<void, std::string> result;
      EXPECT_EQ(run_move(&result), since.moved ? kAllEvents : kGivenUp);
      ASSERT_TRUE(result.ok()) << result.error();
      EXPECT_EQ(current_tree(), since.moved ? whole : before);
      EXPECT_FALSE(entry_present(current_ / kMoveStagingFolder));
      EXPECT_EQ(warnings_naming(not_moved), since.moved ? 0u : 1u);

      const auto settled = current_tree();
      const size_t warnings = warnings_naming("");
      for (int start = 0; start < 2; ++start) {
        SCOPED_TRACE("later start " + std::to_string(start));
        EXPECT_EQ(run_move(&result), kCheckOnly);
        EXPECT_TRUE(result.ok());
        EXPECT_EQ(current_tree(), settled);
      }
      EXPECT_EQ(warnings_naming(""), warnings);
    }
  }
}

// A move made again over the data of a session fails the same way at every
// later start when what stopped it stays: the session's environment, made
// by the start whose move failed, holds a link where the copy brings a
// folder, or the former database is no file (a named pipe in its place).
// Each attempt copies the whole former tree before the window shows, so
// such a move is left with a warning; one stopped by a full disk stays
// owed, as the disk may have room at the next start, and so does one
// stopped by a file that cannot be read
// (AFileThatCannotBeReadFailsTheMoveWhichIsTriedAgain).
TEST_F(AppDataMove, AMoveStoppedByTheSessionsDataIsNotTriedAtEveryStart) {
  struct Case {
    const char* what;
    std::function<void()> session;  // what the session after the failure left
    MoveOptions attempt;            // the attempt over it
    std::string_view left;          // the warning of a move left; empty: the next start makes it
  };
  const auto environment_with_link = [](const fs::path& root) {
    const fs::path venv = root / "environments/application_backend/.venv";
    write_file(venv / "lib/python3.12/site-packages/site.py", "");
    fs::create_symlink("lib", venv / "lib64");
  };
  MoveOptions full_disk;
  full_disk.fault_point = [](std::string_view point, const fs::path&) { return point == "write" ? ENOSPC : 0; };
  const Case cases[] = {
      {"the session's environment links a folder the copy brings", [&] { environment_with_link(current_); }, {},
       kBlockedWarning},
      {"a named pipe in place of the former database",
       [&] {
         fs::remove(former_ / kDatabaseMarker);
         ASSERT_EQ(::mkfifo((former_ / kDatabaseMarker).c_str(), 0600), 0);
       },
       {}, kUnreadableDatabaseWarning},
      {"a disk full again", [] {}, full_disk, {}},
  };
  const auto said = [&](std::string_view warning) {
    return warnings_naming(std::string(warning) + "\"" + former_.string() + "\"");
  };
  const auto said_as_expected = [&](const Case& c) {
    for (const std::string_view warning : {kBlockedWarning, kUnreadableDatabaseWarning}) {
      EXPECT_EQ(said(warning), warning == c.left ? 1u : 0u) << warning;
    }
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    start_over();
    environment_with_link(former_);
    write_file(current_ / ".device_id", "new-device");
    failed_move("write", 2);
    backend_started();
    c.session();
    const auto session = current_tree();
    log_->clear();
    // Mode bits hold for this test run as root too.
    corvane::testing::WithoutFileOverrides as_the_user;

    corvane::Result<void, std::string> result;
    EXPECT_EQ(run_move(&result, c.attempt), kFailedMove);
    EXPECT_FALSE(result.ok());
    EXPECT_EQ(current_tree(), session);
    said_as_expected(c);
    EXPECT_EQ(run_move(&result), c.left.empty() ? kAllEvents : kCheckOnly);
    EXPECT_TRUE(result.ok()) << result.error();
    if (!c.left.empty()) {
      EXPECT_EQ(current_tree(), session);
    }
    EXPECT_EQ(run_move(&result), kCheckOnly);
    said_as_expected(c);
    EXPECT_FALSE(entry_present(current_ / kMoveStagingFolder));
  }
}

// The move needs the former database: once the user deleted it, no later
// start copies anything of the former tree, whatever stays of it, and what
// a start killed while it tried again had placed is taken back.
TEST_F(AppDataMove, AFailedMoveWhoseFormerDatabaseTheUserDeletedCopiesNothing) {
  struct Case {
    const char* what;
    std::function<void()> then;  // after the failure and the session
  };
  const Case cases[] = {
      {"nothing more", [] {}},
      {"a start killed with some entries placed again",
       [this] { ASSERT_NO_FATAL_FAILURE(killed_move("place", 3, nullptr)); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    start_over();
    failed_move("write", 2);
    backend_started();
    const auto session = current_tree();
    c.then();
    fs::remove(former_ / kDatabaseMarker);
    for (int start = 0; start < 2; ++start) {
      SCOPED_TRACE("later start " + std::to_string(start));
      corvane::Result<void, std::string> result;
      EXPECT_EQ(run_move(&result), kCheckOnly);
      EXPECT_TRUE(result.ok()) << result.error();
      EXPECT_EQ(current_tree(), session);
      EXPECT_FALSE(entry_present(current_ / kMoveStagingFolder));
    }
  }
}

// Whatever lies at the name of the record that the move is owed counts as
// that record; it is never opened or written through.
TEST_F(AppDataMove, AnyKindAtTheOwedRecordCounts) {
  for (const auto& [kind, name] : corvane::testing::hostile_kinds()) {
    // Makes the current folder itself read-only, which no move survives.
    if (kind == corvane::testing::Hostile::ReadOnlyFolder) continue;
    SCOPED_TRACE(name);
    start_over();
    failed_move("write", 2);
    backend_started();
    fs::remove(current_ / kMoveOwedRecord);
    corvane::testing::HostilePlacement placed(kind, current_ / kMoveOwedRecord, "owed");
    corvane::testing::expect_returns_within(
        [&] {
          corvane::Result<void, std::string> result;
          EXPECT_EQ(run_move(&result), kAllEvents);
          EXPECT_TRUE(result.ok()) << result.error();
          EXPECT_EQ(run_move(&result), kCheckOnly);
        },
        name);
    EXPECT_EQ(read_file(current_ / kDatabaseMarker), kGlobalDatabase);
    EXPECT_FALSE(entry_present(current_ / kMoveStagingFolder));
    // The link's target is neither made nor changed.
    if (kind == corvane::testing::Hostile::DanglingLink) {
      EXPECT_FALSE(entry_present(placed.target()));
    } else if (kind == corvane::testing::Hostile::LongNamedLinkTarget) {
      EXPECT_EQ(read_file(placed.target()), "owed");
    }
  }
}

// Nothing is replaced on a guess: while what the new database holds cannot
// be told, the move waits, and is made once it can.
TEST_F(AppDataMove, AFailedMoveWaitsWhileTheNewDatabaseCannotBeRead) {
  start_over();
  write_file(current_ / ".device_id", "new-device");
  ASSERT_EQ(run_move(), kAllEvents);
  const auto whole = current_tree();

  const fs::path database = current_ / kDatabaseMarker;
  const fs::path journal = database.string() + "-journal";
  struct Case {
    const char* what;
    std::function<void()> spoil, mend;
  };
  const Case cases[] = {
      {"a journal of a session that did not end beside it",
       [&] { write_file(journal, std::string(4096, 'j')); }, [&] { fs::remove(journal); }},
      {"not a database", [&] { write_file(database, std::string(8192, 'x')); },
       [&] {
         fs::remove(database);
         backend_started();
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    start_over();
    write_file(current_ / ".device_id", "new-device");
    failed_move("write", 2);
    backend_started();
    c.spoil();
    const auto before = current_tree();
    corvane::Result<void, std::string> result;
    EXPECT_EQ(run_move(&result), kCheckOnly);
    ASSERT_FALSE(result.ok());
    EXPECT_NE(result.error().find("cannot be tried again yet"), std::string::npos) << result.error();
    EXPECT_EQ(current_tree(), before);

    c.mend();
    EXPECT_EQ(run_move(&result), kAllEvents);
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(current_tree(), whole);
  }
}

TEST_F(AppDataMove, AStartKilledWhileItMakesAFailedMoveIsUndoneOrCompletedByTheNext) {
  start_over();
  write_file(current_ / ".device_id", "new-device");
  ASSERT_EQ(run_move(), kAllEvents);
  const auto whole = current_tree();

  struct Kill {
    const char* point;
    int nth;                // the how-many-th call of the point; -1: the database's placement
    const char* only_file;  // counting only calls about this file, when given
  };
  struct Case {
    const char* what;
    std::vector<Kill> starts;  // one killed start each
    bool then_fails;           // a start whose placement fails follows
    Events next_start;
  };
  const Case cases[] = {
      {"inside the database's copy", {{"read", 2, "velmora_studio.db"}}, false, kAllEvents},
      {"with the copy finished, not yet marked", {{"staged", 1, nullptr}}, false, kAllEvents},
      {"with some entries in place", {{"place", 3, nullptr}}, false, kAllEvents},
      {"before the database is moved into place", {{"place", -1, nullptr}}, false, kAllEvents},
      {"with some entries in place, then while they are taken back",
       {{"place", 3, nullptr}, {"take back", 1, nullptr}},
       false,
       kAllEvents},
      {"with some entries in place, then with them taken back, while the copy is removed",
       {{"place", 3, nullptr}, {"discard", 1, nullptr}},
       false,
       kAllEvents},
      // What the killed start placed is taken back before the next tries.
      {"with some entries in place", {{"place", 3, nullptr}}, true, kAllEvents},
      {"before the database is moved into place", {{"place", -1, nullptr}}, true, kAllEvents},
      {"before the move is recorded as done", {{"recorded", 1, nullptr}}, false, kCheckOnly},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.what) + (c.then_fails ? ", then a failed start" : ""));
    start_over();
    write_file(current_ / ".device_id", "new-device");
    failed_move("write", 2);
    backend_started();
    const auto made = current_tree();
    for (const Kill& kill : c.starts) {
      SCOPED_TRACE(std::string("killed at ") + kill.point);
      ASSERT_NO_FATAL_FAILURE(killed_move(kill.point, kill.nth, kill.only_file));
    }
    if (c.then_fails) {
      failed_move("place", -1);
      EXPECT_EQ(current_tree(), made);
    }

    corvane::Result<void, std::string> result;
    EXPECT_EQ(run_move(&result), c.next_start);
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(current_tree(), whole);
    EXPECT_EQ(read_file(current_ / kDatabaseMarker), kGlobalDatabase);
    EXPECT_FALSE(entry_present(current_ / kMoveStagingFolder));
    EXPECT_EQ(run_move(), kCheckOnly);
  }
}

TEST_F(AppDataMove, TheLogThisStartWritesStaysTheFileItsWriterWrites) {
  former_installation();
  // The former installation ran earlier the same day: its log of the day
  // has the name of the one this start writes.
  const std::string today = "velmora-studio-2026-12-17.log";
  write_file(former_ / "logs" / today, "the former installation's records\n");
  write_file(former_ / "logs/velmora-studio-2026-12-16.log", "the day before\n");
  write_file(current_ / "logs" / today, "this start's records\n");
  // Held open for appending, as the log writer holds it.
  const int writer = ::open((current_ / "logs" / today).c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  ASSERT_GE(writer, 0);

  corvane::Result<void, std::string> result;
  EXPECT_EQ(run_move(&result), kAllEvents);
  EXPECT_TRUE(result.ok()) << result.error();
  const std::string later = "records after the move\n";
  EXPECT_EQ(::write(writer, later.data(), later.size()), static_cast<ssize_t>(later.size()));
  ::close(writer);
  EXPECT_EQ(read_file(current_ / "logs" / today), "this start's records\n" + later);
  EXPECT_EQ(read_file(current_ / "logs/velmora-studio-2026-12-16.log"), "the day before\n");
}

// A real file system that runs out of room at each step of the move in
// turn, of inodes (a folder, a file, a mark, the list of placed entries) or
// of blocks (the data), or that cannot be written: the move is made whole or
// the current folder is left as it was, and a start with room makes it.
TEST_F(AppDataMove, AFullOrReadOnlyDiskAtAnyStepLeavesTheCurrentFolderAsItWas) {
  if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    GTEST_SKIP() << "no mount namespace of its own: " << std::strerror(errno);
  }
  struct Sweep {
    const char* limit;  // the tmpfs option that runs out
    const char* room;   // the other, generous
    int from, to, step;
  };
  const Sweep sweeps[] = {
      {"nr_inodes", "size=16m", 16, 48, 1},
      {"size", "nr_inodes=4096", 200 * 1024, 560 * 1024, 4096},
  };
  // Without a margin the sweep reaches moves that fit to the last entry or
  // byte, and the steps after the copy on a disk they fill.
  MoveOptions no_margin;
  no_margin.space_margin = 0;
  no_margin.entry_margin = 0;
  for (const auto& sweep : sweeps) {
    int failed = 0, moved = 0;
    for (int value = sweep.from; value <= sweep.to; value += sweep.step) {
      SCOPED_TRACE(std::string(sweep.limit) + "=" + std::to_string(value));
      const std::string options = std::string(sweep.limit) + "=" + std::to_string(value) + "," + sweep.room + ",mode=0700";
      ASSERT_EQ(::mount("tmpfs", base_.c_str(), "tmpfs", 0, options.c_str()), 0) << std::strerror(errno);
      bool fits = true;
      try {
        fs::create_directories(current_);
        former_installation();
        write_file(current_ / ".device_id", "new-device");
        fits = read_file(former_ / "databases/velmora_studio.db") == kGlobalDatabase &&
               read_file(current_ / ".device_id") == "new-device";
      } catch (const fs::filesystem_error&) {
        fits = false;
      }
      if (fits) {
        const auto before = current_tree();
        corvane::Result<void, std::string> result;
        run_move(&result, no_margin);
        if (result.ok()) {
          ++moved;
          EXPECT_EQ(read_file(current_ / "databases/velmora_studio.db"), kGlobalDatabase);
        } else {
          ++failed;
          EXPECT_EQ(current_tree(), before) << result.error();
          ASSERT_EQ(::mount("tmpfs", base_.c_str(), "tmpfs", MS_REMOUNT, "size=64m,nr_inodes=65536"), 0);
          EXPECT_EQ(run_move(&result, no_margin), kAllEvents);
          EXPECT_TRUE(result.ok()) << result.error();
          EXPECT_EQ(read_file(current_ / "databases/velmora_studio.db"), kGlobalDatabase);
        }
        EXPECT_FALSE(entry_present(current_ / kMoveStagingFolder));
      }
      ASSERT_EQ(::umount(base_.c_str()), 0) << std::strerror(errno);
    }
    // The sweep crossed from too little room to enough.
    EXPECT_GT(failed, 0) << sweep.limit;
    EXPECT_GT(moved, 0) << sweep.limit;
  }

  // A data folder that cannot be written, the former one beside it can be
  // read: nothing is made, and once it can be written the move is.
  former_installation();
  write_file(current_ / ".device_id", "new-device");
  const auto before = tree_of(current_);
  ASSERT_EQ(::mount(current_.c_str(), current_.c_str(), nullptr, MS_BIND, nullptr), 0) << std::strerror(errno);
  ASSERT_EQ(::mount(nullptr, current_.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr), 0);
  corvane::Result<void, std::string> result;
  EXPECT_EQ(run_move(&result), kFailedMove);
  EXPECT_FALSE(result.ok());
  EXPECT_EQ(tree_of(current_), before);
  ASSERT_EQ(::umount(current_.c_str()), 0);
  EXPECT_EQ(run_move(&result), kAllEvents);
  EXPECT_TRUE(result.ok()) << result.error();
}

// A move owed after a full disk is tried again at every start: each try
// measures what the copy would bring (a link to a large folder followed, as
// the copy follows it) before it copies anything, and begins only where it
// fits with room to spare. Otherwise it warns once, copies nothing (not a
// byte read or written, the disk as full as before) and stays owed, so it
// is made once there is room or the user removed what made it large.
TEST_F(AppDataMove, AMoveThatWouldNotFitCopiesNothingAndWarnsOncePerStart) {
  constexpr std::uint64_t kDisk = 8 << 20;
  MoveOptions options;
  options.space_margin = 1 << 20;
  options.entry_margin = 16;
  // A small disk of its own for the data folders, or the file system's
  // answer standing in for one where no mount namespace can be had.
  const bool own_disk = ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
  if (own_disk) {
    const std::string size = "size=" + std::to_string(kDisk) + ",nr_inodes=4096,mode=0700";
    ASSERT_EQ(::mount("tmpfs", base_.c_str(), "tmpfs", 0, size.c_str()), 0) << std::strerror(errno);
  } else {
    options.room_of = [&](const fs::path&) -> corvane::Result<Room, int> {
      return Room{kDisk - 512 * 1024, 4000, 4096};
    };
  }
  const fs::path large = fs::temp_directory_path() / ("velmora-move-large-" + std::to_string(getpid()));
  fs::remove_all(large);
  fs::create_directories(large);
  std::ofstream(large / "readings.csv").close();
  fs::resize_file(large / "readings.csv", 3 * kDisk);  // sparse: it takes no room where it lies
  struct Cleanup {
    fs::path large;
    fs::path base;
    bool own_disk;
    ~Cleanup() {
      fs::remove_all(large);
      if (own_disk) ::umount(base.c_str());
    }
  } cleanup{large, base_, own_disk};
  const auto free_bytes = [&] {
    struct statvfs info {};
    return ::statvfs(current_.c_str(), &info) == 0 ? info.f_bavail * info.f_frsize : 0;
  };

  fs::create_directories(current_);
  former_installation();
  write_file(current_ / ".device_id", "new-device");
  fs::create_directory_symlink(large, former_ / "uploads/p1/data");
  int copied = 0;
  options.fault_point = [&](std::string_view point, const fs::path&) {
    if (point == "read" || point == "write") ++copied;
    return 0;
  };
  for (int start = 1; start <= 3; ++start) {
    SCOPED_TRACE("start " + std::to_string(start));
    const auto before = current_tree();
    const auto free_before = free_bytes();
    log_->clear();
    copied = 0;
    corvane::Result<void, std::string> result;
    EXPECT_EQ(run_move(&result, options), kFailedMove);
    ASSERT_FALSE(result.ok());
    EXPECT_NE(result.error().find("the copy needs"), std::string::npos) << result.error();
    EXPECT_EQ(copied, 0);
    EXPECT_EQ(warnings_naming("The former app data was not moved at this start: the copy needs"), 1u);
    EXPECT_EQ(failures_.size(), 1u);
    EXPECT_EQ(current_tree(), before);
    EXPECT_FALSE(entry_present(current_ / kMoveStagingFolder));
    EXPECT_TRUE(entry_present(current_ / kMoveOwedRecord));
    if (own_disk) {
      EXPECT_GE(free_bytes() + 64 * 1024, free_before);
    }
    // The session after the failure: a fresh database, nothing made in it.
    if (start == 1) backend_started();
  }

  // The user moved the large folder out of the former tree.
  fs::remove(former_ / "uploads/p1/data");
  corvane::Result<void, std::string> result;
  EXPECT_EQ(run_move(&result, options), kAllEvents);
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(read_file(current_ / kDatabaseMarker), kGlobalDatabase);
  EXPECT_GT(copied, 0);
}

TEST_F(AppDataMove, TwoStartsAtOnceMoveOnce) {
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    start_over();
    Events first, second;
    std::thread a([&] { first = run_move(); });
    std::thread b([&] { second = run_move(); });
    a.join();
    b.join();
    EXPECT_TRUE((first == kAllEvents && second == kCheckOnly) || (first == kCheckOnly && second == kAllEvents))
        << first.size() << " and " << second.size() << " events";
    EXPECT_EQ(read_file(current_ / "databases/velmora_studio.db"), kGlobalDatabase);
    EXPECT_FALSE(entry_present(current_ / kMoveStagingFolder));
  }
}

TEST_F(AppDataMove, WhatEarlierVersionsLeftIsRemovedOnce) {
  // An earlier version's move, stopped once and then finished: its mark and
  // the parts of files it was writing when stopped.
  former_installation();
  write_file(current_ / "databases/velmora_studio.db", "the user's database");
  write_file(current_ / kEarlierMoveMark, "");
  write_file(current_ / "databases/.velmora-move-Ab12Cd", std::string(1000, 'p'));
  write_file(current_ / "uploads/p1/.velmora-move-x9Y8z7", "part");
  // The user's own names are not ours.
  write_file(current_ / "uploads/p1/.velmora-move-notes.txt", "notes");
  fs::create_symlink(base_ / "outside", current_ / "uploads/.velmora-move-L1nk00");
  write_file(base_ / "outside/.velmora-move-Out123", "outside the data folder");
  fs::create_directory_symlink(base_ / "outside", current_ / "uploads/p1/linked");

  EXPECT_EQ(run_move(), kCheckOnly);
  EXPECT_FALSE(entry_present(current_ / "databases/.velmora-move-Ab12Cd"));
  EXPECT_FALSE(entry_present(current_ / "uploads/p1/.velmora-move-x9Y8z7"));
  EXPECT_FALSE(entry_present(current_ / kEarlierMoveMark));
  EXPECT_EQ(read_file(current_ / "uploads/p1/.velmora-move-notes.txt"), "notes");
  EXPECT_TRUE(fs::is_symlink(current_ / "uploads/.velmora-move-L1nk00"));
  EXPECT_EQ(read_file(base_ / "outside/.velmora-move-Out123"), "outside the data folder");
  EXPECT_EQ(read_file(current_ / "databases/velmora_studio.db"), "the user's database");
  EXPECT_TRUE(entry_present(current_ / kMoveDoneRecord));
}

TEST_F(AppDataMove, LinksInTheCurrentFolderAreNeverWrittenThrough) {
  struct Case {
    const char* what;
    const char* link;       // in the current folder
    const char* points_to;  // under the folder outside
    bool moved;             // else the move fails and leaves everything as it was
  };
  const Case cases[] = {
      {"a link to a file outside, where the former tree has a file", "uploads/p1/app.py", "app.py", true},
      {"a dangling link, where the former tree has a file", "databases/projects/p1/project.db", "nowhere", true},
      {"a link to a folder outside, where the former tree has a folder", "uploads", ".", false},
      // The folder outside even looks like a finished copy.
      {"the staging folder itself a link to a folder outside", ".app-data-migration-staging", ".", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    start_over();
    const fs::path outside = base_ / "outside";
    write_file(outside / "app.py", "outside the data folder");
    write_file(outside / "complete", "");
    write_file(outside / "tree/databases/velmora_studio.db", "not the former database");
    const auto outside_before = tree_of(outside);
    fs::create_directories((current_ / c.link).parent_path());
    fs::create_symlink((outside / c.points_to).lexically_normal(), current_ / c.link);
    const auto before = current_tree();

    corvane::Result<void, std::string> result;
    run_move(&result);
    EXPECT_EQ(tree_of(outside), outside_before);
    EXPECT_EQ(result.ok(), c.moved) << (result.ok() ? "" : result.error());
    if (!c.moved) {
      EXPECT_EQ(current_tree(), before);
      continue;
    }
    EXPECT_EQ(read_file(current_ / "databases/velmora_studio.db"), kGlobalDatabase);
    if (std::string_view(c.link) == kMoveStagingFolder) {
      EXPECT_FALSE(entry_present(current_ / c.link));
    } else {
      EXPECT_FALSE(fs::is_symlink(current_ / c.link));
    }
  }
}

TEST_F(AppDataMove, AnythingElseAtTheStagingFolderNameIsRemovedAndTheMoveMade) {
  struct Case {
    const char* what;
    std::function<void(const fs::path& staging)> plant;
  };
  const Case cases[] = {
      {"a file", [](const fs::path& staging) { write_file(staging, "another program's file"); }},
      {"a named pipe", [](const fs::path& staging) { ASSERT_EQ(::mkfifo(staging.c_str(), 0600), 0); }},
      {"a link whose target is gone", [this](const fs::path& staging) { fs::create_symlink(base_ / "nowhere", staging); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    start_over();
    c.plant(current_ / kMoveStagingFolder);
    corvane::Result<void, std::string> result;
    EXPECT_EQ(run_move(&result), kAllEvents);
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(read_file(current_ / "databases/velmora_studio.db"), kGlobalDatabase);
    EXPECT_FALSE(entry_present(current_ / kMoveStagingFolder));
    EXPECT_FALSE(entry_present(base_ / "nowhere"));
  }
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

TEST(CopyDirRecursive, TheSourceMustBeAFolder) {
  const fs::path root = fs::temp_directory_path() / ("velmora-copy-" + std::to_string(getpid()));
  fs::remove_all(root);
  write_file(root / "file", "x");
  auto not_dir = utils::copy_dir_recursive(root / "file", root / "out");
  ASSERT_FALSE(not_dir.ok());
  EXPECT_EQ(not_dir.error(), "Source path is not a directory: \"" + (root / "file").string() + "\"");
  fs::remove_all(root);
}

}  // namespace
}  // namespace velmora_studio_lib
