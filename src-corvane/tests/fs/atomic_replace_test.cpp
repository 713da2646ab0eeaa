// Rewriting a user's file that may be a symbolic link: the link stays, the
// file it points to gets the text, whole or not at all.
#include "fs/atomic_replace.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <set>
#include <thread>

#include "common/hostile_files.hpp"
#include "fs/temporary_files.hpp"
#include "support/faulty_fs.hpp"
#include "support/stopped_writer.hpp"
#include "support/test_support.hpp"

namespace corvane::files {
namespace {

namespace fs = std::filesystem;
using corvane::testing::FaultyFs;
using corvane::testing::Hostile;
using corvane::testing::HostilePlacement;
using corvane::testing::read_file;
using corvane::testing::TempDir;
using corvane::testing::write_file;

class ReplaceThroughLinks : public ::testing::Test {
 protected:
  fs::path project() const { return dir_.path() / "project"; }
  fs::path shared() const { return dir_.path() / "shared"; }
  fs::path file() const { return project() / "pyproject.toml"; }
  // The user's own file, outside the project.
  fs::path own() const { return shared() / "own.toml"; }

  void SetUp() override {
    fs::create_directories(project());
    fs::create_directories(shared());
  }

  static mode_t mode_of(const fs::path& path) {
    struct stat status {};
    EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
  }
  // Names in `directory` besides `keep`: temporary files left behind.
  static std::vector<std::string> others(const fs::path& directory, const std::set<std::string>& keep) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory)) {
      if (!keep.count(entry.path().filename().string())) names.push_back(entry.path().filename().string());
    }
    return names;
  }

  TempDir dir_;
};

TEST_F(ReplaceThroughLinks, TheFileAtTheEndOfTheLinksIsRewritten) {
  struct Case {
    const char* name;
    std::function<void()> lay_out;
    fs::path written;  // where the text lands
  } cases[] = {
      {"a plain file", [&] { write_file(file(), "old"); }, file()},
      {"an absolute link",
       [&] {
         write_file(own(), "old");
         fs::create_symlink(own(), file());
       },
       own()},
      {"a relative link",
       [&] {
         write_file(own(), "old");
         fs::create_symlink("../shared/own.toml", file());
       },
       own()},
      {"a link to a link",
       [&] {
         write_file(own(), "old");
         fs::create_symlink("own.toml", shared() / "middle.toml");
         fs::create_symlink(shared() / "middle.toml", file());
       },
       own()},
      {"a link to nowhere", [&] { fs::create_symlink("../shared/own.toml", file()); }, own()},
  };
  for (const auto& c : cases) {
    fs::remove_all(project());
    fs::remove_all(shared());
    SetUp();
    c.lay_out();
    const bool existed = fs::exists(c.written);
    if (existed) fs::permissions(c.written, fs::perms(0640));

    auto replaced = replace_file_through_links(file().string(), "new");
    ASSERT_TRUE(replaced.ok()) << c.name << ": " << replaced.error().to_string();
    EXPECT_EQ(read_file(file()), "new") << c.name;
    EXPECT_EQ(read_file(c.written), "new") << c.name;
    EXPECT_EQ(fs::is_symlink(file()), c.written != file()) << c.name << ": the link must stay a link";
    if (existed) {
      EXPECT_EQ(mode_of(c.written), 0640u) << c.name;
    }
    EXPECT_EQ(others(project(), {"pyproject.toml"}), std::vector<std::string>{}) << c.name;
    EXPECT_EQ(others(shared(), {"own.toml", "middle.toml"}), std::vector<std::string>{}) << c.name;
  }
}

TEST_F(ReplaceThroughLinks, AFailedStepLeavesTheUsersFileAndTheLinkAsTheyWere) {
  write_file(own(), "old");
  fs::create_symlink(own(), file());
  for (auto [op, error_number] : {std::pair{FaultyFs::Op::Write, ENOSPC}, std::pair{FaultyFs::Op::Fsync, EIO},
                                  std::pair{FaultyFs::Op::Rename, EXDEV}}) {
    FaultyFs faulty(op, error_number);
    auto replaced = replace_file_through_links(file().string(), "new text", faulty);
    ASSERT_FALSE(replaced.ok());
    EXPECT_EQ(replaced.error().os_error(), error_number);
    EXPECT_EQ(read_file(own()), "old");
    EXPECT_TRUE(fs::is_symlink(file()));
    EXPECT_EQ(others(shared(), {"own.toml"}), std::vector<std::string>{}) << "no temporary file is left";
  }
  // The next run writes as if nothing had happened.
  ASSERT_TRUE(replace_file_through_links(file().string(), "new text").ok());
  EXPECT_EQ(read_file(own()), "new text");
}

TEST_F(ReplaceThroughLinks, LinksThatLeadNowhereFail) {
  fs::create_symlink("loop-b", project() / "loop-a");
  fs::create_symlink("loop-a", project() / "loop-b");
  fs::create_symlink(project() / "loop-a", file());
  auto looped = replace_file_through_links(file().string(), "x");
  ASSERT_FALSE(looped.ok());
  EXPECT_EQ(looped.error().os_error(), ELOOP);

  fs::remove(file());
  fs::create_symlink(dir_.path() / "missing-dir" / "own.toml", file());
  auto missing = replace_file_through_links(file().string(), "x");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().os_error(), ENOENT);
  EXPECT_TRUE(fs::is_symlink(file()));
}

const char* kind_name(Hostile kind) {
  for (const auto& [known, name] : corvane::testing::hostile_kinds()) {
    if (known == kind) return name;
  }
  return "?";
}

// Writes a little at a time, so that two writers at once interleave.
class SlowFs : public FileSystem {
 public:
  ssize_t write(int fd, const void* buffer, size_t size) const override {
    const ssize_t written = FileSystem::write(fd, buffer, std::min<size_t>(size, 4096));
    std::this_thread::sleep_for(std::chrono::microseconds(20));
    return written;
  }
};

// Two writers of one file at once end with one writer's text, never a
// mixture: through a link, each rename replaces the file whole; in a
// read-only folder, the writes in place take turns.
TEST_F(ReplaceThroughLinks, TwoWritersAtOnceLeaveOneWholeText) {
  const SlowFs slow;
  const std::string first(100000, 'a');
  const std::string second(50000, 'b');
  for (const Hostile kind : {Hostile::LongNamedLinkTarget, Hostile::ReadOnlyFolder}) {
    fs::remove_all(project());
    HostilePlacement placed(kind, file(), "old");
    corvane::testing::WithoutFileOverrides as_the_user;  // for the writers this thread starts
    // One write each per round, started together: the last one to finish
    // does not run alone, as it would after a loop of writes.
    for (int round = 0; round < 10; ++round) {
      std::atomic<int> ready{0};
      std::atomic<int> failed{0};
      auto writer = [&](const std::string& text) {
        ++ready;
        while (ready < 2) std::this_thread::yield();
        if (!replace_file_through_links(file().string(), text, slow).ok()) ++failed;
      };
      std::thread a(writer, first);
      std::thread b(writer, second);
      a.join();
      b.join();
      EXPECT_EQ(failed, 0);
      const std::string result = read_file(placed.target());
      ASSERT_TRUE(result == first || result == second) << kind_name(kind) << ", round " << round << ": "
                                                       << result.size() << " bytes";
    }
    for (const auto& entry : fs::directory_iterator(placed.target().parent_path())) {
      EXPECT_NE(entry.path().filename().string().rfind(kTemporaryPrefix, 0), 0u) << entry.path();
    }
  }
}

// Whatever lies in place of the user's file, the write neither waits nor
// writes into anything but a regular file, respects what the user set up,
// and leaves no temporary file behind.
TEST_F(ReplaceThroughLinks, EveryHostileKindInPlaceOfTheFile) {
  struct Expected {
    Hostile kind;
    const char* error;  // empty: the write succeeds
  };
  const Expected table[] = {
      {Hostile::Fifo, "not a regular file: a named pipe"},
      {Hostile::LinkToDevZero, "not a regular file: a character device"},
      {Hostile::Directory, "Is a directory (os error 21)"},
      {Hostile::Socket, "not a regular file: a socket"},
      {Hostile::DanglingLink, ""},
      {Hostile::OverBound, ""},
      {Hostile::ReadOnlyFile, "Permission denied (os error 13)"},
      {Hostile::ReadOnlyFolder, ""},
      {Hostile::LongNamedLinkTarget, ""},
  };
  ASSERT_EQ(std::size(table), corvane::testing::hostile_kinds().size());
  for (const auto& [kind, name] : corvane::testing::hostile_kinds()) {
    const Expected& expected = table[static_cast<int>(kind)];
    ASSERT_EQ(expected.kind, kind);
    fs::remove_all(project());
    HostilePlacement placed(kind, file(), "old text", 4);
    const mode_t mode_before = placed.mode();
    Result<void, IoError> replaced = {};
    corvane::testing::expect_returns_within(
        [&] {
          corvane::testing::WithoutFileOverrides as_the_user;
          replaced = replace_file_through_links(file().string(), "new text");
        },
        name);
    if (*expected.error) {
      ASSERT_FALSE(replaced.ok()) << name;
      EXPECT_EQ(replaced.error().to_string(), expected.error) << name;
      if (!corvane::testing::holds_no_readable_file(kind)) {
        EXPECT_EQ(read_file(placed.target()), "old text") << name;
      }
    } else {
      ASSERT_TRUE(replaced.ok()) << name << ": " << replaced.error().to_string();
      EXPECT_EQ(read_file(placed.target()), "new text") << name;
      if (mode_before != 0) {
        EXPECT_EQ(mode_of(placed.target()), mode_before) << name;
      }
    }
    EXPECT_EQ(fs::is_symlink(file()), kind == Hostile::LinkToDevZero || kind == Hostile::DanglingLink ||
                                          kind == Hostile::LongNamedLinkTarget)
        << name << ": what the user put there stays";
    for (const auto& folder : {file().parent_path(), placed.target().parent_path()}) {
      for (const auto& entry : fs::directory_iterator(folder)) {
        EXPECT_NE(entry.path().filename().string().rfind(kTemporaryPrefix, 0), 0u) << name << ": " << entry.path();
      }
    }
  }
}

// The user changes the file's mode while its new text is being written (the
// change lands during the temporary file's fsync): a file made read-only
// meanwhile is not replaced, and any other new mode is the one the file
// keeps.
TEST_F(ReplaceThroughLinks, AModeTheUserSetsDuringTheWriteHolds) {
  class ChmodDuringFsync : public FileSystem {
   public:
    ChmodDuringFsync(fs::path target, mode_t mode) : target_(std::move(target)), mode_(mode) {}
    int fsync(int fd) const override {
      if (!changed_) {
        changed_ = true;
        fs::permissions(target_, fs::perms(mode_));
      }
      return FileSystem::fsync(fd);
    }

   private:
    fs::path target_;
    mode_t mode_;
    mutable bool changed_ = false;
  };
  struct Case {
    const char* name;
    bool through_link;
    mode_t set_meanwhile;
    const char* error;  // empty: written
  } cases[] = {
      {"made read-only", false, 0444, "Permission denied (os error 13)"},
      {"made read-only, through a link", true, 0444, "Permission denied (os error 13)"},
      {"made private", false, 0600, ""},
      {"made private, through a link", true, 0600, ""},
  };
  corvane::testing::WithoutFileOverrides as_the_user;
  for (const auto& c : cases) {
    fs::remove_all(project());
    fs::remove_all(shared());
    SetUp();
    const fs::path written = c.through_link ? own() : file();
    write_file(written, "old");
    fs::permissions(written, fs::perms(0644));
    if (c.through_link) fs::create_symlink(own(), file());

    const ChmodDuringFsync chmod_meanwhile(written, c.set_meanwhile);
    auto replaced = replace_file_through_links(file().string(), "new", chmod_meanwhile);
    if (*c.error) {
      ASSERT_FALSE(replaced.ok()) << c.name;
      EXPECT_EQ(replaced.error().to_string(), c.error) << c.name;
      EXPECT_EQ(read_file(written), "old") << c.name;
    } else {
      ASSERT_TRUE(replaced.ok()) << c.name << ": " << replaced.error().to_string();
      EXPECT_EQ(read_file(written), "new") << c.name;
    }
    EXPECT_EQ(mode_of(written), c.set_meanwhile) << c.name;
    EXPECT_EQ(fs::is_symlink(file()), c.through_link) << c.name;
    EXPECT_EQ(others(written.parent_path(), {"pyproject.toml", "own.toml"}), std::vector<std::string>{}) << c.name;
  }
}

// In a folder that takes no new file the write goes in place, so a failure
// half-way cuts the file; the next write puts it right.
TEST_F(ReplaceThroughLinks, AWriteInPlaceThatFailsHalfWayIsPutRightByTheNext) {
  fs::remove_all(project());
  HostilePlacement placed(Hostile::ReadOnlyFolder, file(), std::string(1000, 'o'));
  corvane::testing::WithoutFileOverrides as_the_user;
  FaultyFs full(FaultyFs::Op::Write, ENOSPC);
  auto failed = replace_file_through_links(file().string(), std::string(800, 'n'), full);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().os_error(), ENOSPC);
  ASSERT_TRUE(replace_file_through_links(file().string(), std::string(800, 'n')).ok());
  EXPECT_EQ(read_file(file()), std::string(800, 'n'));
}

// A disk with no room past `room` bytes of a file: a write reaching beyond
// writes up to it, the next one fails, as a full disk does.
class FullPast : public FileSystem {
 public:
  explicit FullPast(off_t room) : room_(room) {}
  ssize_t write(int fd, const void* buffer, size_t size) const override {
    const off_t at = ::lseek(fd, 0, SEEK_CUR);
    if (at >= room_) {
      errno = ENOSPC;
      return -1;
    }
    return FileSystem::write(fd, buffer, std::min(size, static_cast<size_t>(room_ - at)));
  }

 private:
  off_t room_;
};

// The user's file in a read-only folder on a full disk: a new text longer
// than the old one cannot be written, and the file keeps its old text, so
// that the next start finds it as it was and tries again, rather than a cut
// text it can no longer read or change. A shorter one is written.
TEST_F(ReplaceThroughLinks, AWriteInPlaceOnAFullDiskLeavesTheOldText) {
  fs::remove_all(project());
  const std::string old_text(100, 'o');
  HostilePlacement placed(Hostile::ReadOnlyFolder, file(), old_text);
  corvane::testing::WithoutFileOverrides as_the_user;
  const FullPast full(static_cast<off_t>(old_text.size()));
  auto failed = replace_file_through_links(file().string(), std::string(120, 'n'), full);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().os_error(), ENOSPC);
  EXPECT_EQ(read_file(file()), old_text);
  ASSERT_TRUE(replace_file_through_links(file().string(), std::string(80, 'n'), full).ok());
  EXPECT_EQ(read_file(file()), std::string(80, 'n'));
}

// A writer killed half-way leaves only its temporary file; the user's file
// is whole, and the next write in that folder removes the leftover, while
// the file of a writer still at work stays.
TEST_F(ReplaceThroughLinks, AKilledWritersLeftoverGoesWithTheNextWrite) {
  write_file(file(), "old");
  const auto leftovers = [&](pid_t pid) {
    std::vector<std::string> names;
    const std::string prefix = std::string(kTemporaryPrefix) + std::to_string(pid) + "-";
    for (const auto& entry : fs::directory_iterator(project())) {
      if (entry.path().filename().string().rfind(prefix, 0) == 0) names.push_back(entry.path().filename());
    }
    return names;
  };
  corvane::testing::StoppedWriter killed(
      [&](const FileSystem& fs) { (void)replace_file_through_links(file().string(), "killed text", fs); });
  const pid_t dead = killed.pid();
  killed.kill();
  EXPECT_EQ(read_file(file()), "old");
  EXPECT_EQ(leftovers(dead).size(), 1u);

  // The live writer's own write already takes the dead one's leftover.
  corvane::testing::StoppedWriter live(
      [&](const FileSystem& fs) { (void)replace_file_through_links(file().string(), "live text", fs); });
  EXPECT_TRUE(leftovers(dead).empty());
  EXPECT_EQ(leftovers(live.pid()).size(), 1u);

  ASSERT_TRUE(replace_file_through_links(file().string(), "next").ok());
  EXPECT_EQ(read_file(file()), "next");
  EXPECT_EQ(leftovers(live.pid()).size(), 1u) << "a live writer's file is never taken";
  const pid_t gone = live.pid();
  live.kill();
  ASSERT_TRUE(replace_file_through_links(file().string(), "after").ok());
  EXPECT_TRUE(leftovers(gone).empty());
}

// A file of a given mode (the metadata file, 0600) is written through a
// temporary in a folder that may be open to others (the working directory
// as the app data directory): one who opens the temporary before its mode
// is set keeps reading it after. So it is never, not even for a moment,
// open wider than the mode, whatever the umask.
TEST_F(ReplaceThroughLinks, ATemporaryIsNeverOpenWiderThanItsMode) {
  class ModeAtOpen : public FileSystem {
   public:
    int open(const std::string& path, int flags, mode_t mode) const override {
      const int fd = FileSystem::open(path, flags, mode);
      struct stat status {};
      if (fd >= 0 && (flags & O_CREAT) != 0 && ::fstat(fd, &status) == 0) {
        widest = std::max<mode_t>(widest, status.st_mode & 0777);
      }
      return fd;
    }
    mutable mode_t widest = 0;
  };
  const mode_t umask_before = ::umask(0);
  const ModeAtOpen replacing;
  auto replaced = replace_file_atomically(file().string(), "text", 0600, replacing);
  // Also where the file is made only while nothing stands at its name.
  const ModeAtOpen creating;
  auto created = create_file_exclusively((project() / "new").string(), "text", 0600, creating);
  ::umask(umask_before);
  ASSERT_TRUE(replaced.ok());
  ASSERT_TRUE(created.ok());
  EXPECT_EQ(replacing.widest, 0600u);
  EXPECT_EQ(creating.widest, 0600u);
  EXPECT_EQ(mode_of(file()), 0600u);
  EXPECT_EQ(mode_of(project() / "new"), 0600u);
}

TEST_F(ReplaceThroughLinks, ACreationIsWholeOrNothingAndNeverReplaces) {
  // Failing half-way: nothing at the name, so the next creation makes it.
  FaultyFs full(FaultyFs::Op::Write, ENOSPC);
  auto failed = create_file_through_links(file().string(), "template", full);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().os_error(), ENOSPC);
  EXPECT_FALSE(fs::exists(file()));
  EXPECT_EQ(others(project(), {}), std::vector<std::string>{});
  auto created = create_file_through_links(file().string(), "template");
  ASSERT_TRUE(created.ok());
  EXPECT_TRUE(*created);
  EXPECT_EQ(read_file(file()), "template");

  // Whatever is there already stays; a link to nowhere gets its target.
  for (const auto& [kind, name] : corvane::testing::hostile_kinds()) {
    fs::remove_all(project());
    HostilePlacement placed(kind, file(), "user's own", 4);
    Result<bool, IoError> made = false;
    corvane::testing::expect_returns_within(
        [&] {
          corvane::testing::WithoutFileOverrides as_the_user;
          made = create_file_through_links(file().string(), "template");
        },
        name);
    ASSERT_TRUE(made.ok()) << name << ": " << made.error().to_string();
    EXPECT_EQ(*made, kind == Hostile::DanglingLink) << name;
    if (kind == Hostile::DanglingLink) {
      EXPECT_EQ(read_file(placed.target()), "template");
    }
    if (!corvane::testing::holds_no_readable_file(kind)) {
      EXPECT_EQ(read_file(placed.target()), "user's own") << name;
    }
  }

  // Two creators at once: one makes the file, the other finds it.
  fs::remove_all(project());
  SetUp();
  std::atomic<int> made{0};
  auto creator = [&](const std::string& text) {
    auto result = create_file_through_links(file().string(), text);
    if (result.ok() && *result) ++made;
  };
  std::thread a(creator, std::string(100000, 'a'));
  std::thread b(creator, std::string(100000, 'b'));
  a.join();
  b.join();
  EXPECT_EQ(made, 1);
  const std::string result = read_file(file());
  EXPECT_TRUE(result == std::string(100000, 'a') || result == std::string(100000, 'b'));
  EXPECT_EQ(others(project(), {"pyproject.toml"}), std::vector<std::string>{});
}

}  // namespace
}  // namespace corvane::files
