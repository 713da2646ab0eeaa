// Rewriting a user's file that may be a symbolic link: the link stays, the
// file it points to gets the text, whole or not at all.
#include "fs/atomic_replace.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <set>
#include <thread>

#include "support/faulty_fs.hpp"
#include "support/test_support.hpp"

namespace corvane::files {
namespace {

namespace fs = std::filesystem;
using corvane::testing::FaultyFs;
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

// Two writers of one linked file at once: each rename replaces the file
// whole, so it ends as one writer's text, never a mixture, and the link
// stays.
TEST_F(ReplaceThroughLinks, TwoWritersAtOnceLeaveOneWholeText) {
  write_file(own(), "old");
  fs::create_symlink("../shared/own.toml", file());
  const std::string first(100000, 'a');
  const std::string second(50000, 'b');
  std::atomic<int> failed{0};
  auto writer = [&](const std::string& text) {
    for (int i = 0; i < 40; ++i) {
      if (!replace_file_through_links(file().string(), text).ok()) ++failed;
    }
  };
  std::thread a(writer, first);
  std::thread b(writer, second);
  a.join();
  b.join();
  EXPECT_EQ(failed, 0);
  const std::string result = read_file(own());
  EXPECT_TRUE(result == first || result == second) << result.size();
  EXPECT_TRUE(fs::is_symlink(file()));
  EXPECT_EQ(others(shared(), {"own.toml"}), std::vector<std::string>{});
}

}  // namespace
}  // namespace corvane::files
