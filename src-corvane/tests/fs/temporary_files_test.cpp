// Our temporary files: one short name, and a clean-up that takes what dead
// writers left and never what a live one is writing.
#include "fs/temporary_files.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "common/hostile_files.hpp"
#include "support/test_support.hpp"

namespace corvane::files {
namespace {

namespace fs = std::filesystem;
using corvane::testing::TempDir;
using corvane::testing::write_file;

TEST(TemporaryFiles, TheNameIsShortWhateverTheTarget) {
  const std::string path = temporary_path_in("/some/folder");
  ASSERT_EQ(path.rfind("/some/folder/" + std::string(kTemporaryPrefix), 0), 0u) << path;
  EXPECT_LT(path.size() - std::string("/some/folder/").size(), 80u);
  EXPECT_EQ(temporary_path_in("/some/folder/").rfind("/some/folder/.corvane-tmp-", 0), 0u);
  // Our own, of a live writer: never abandoned.
  EXPECT_FALSE(is_abandoned_temporary(fs::path(path).filename().string()));
}

TEST(TemporaryFiles, AbandonedAreTheFilesOfWritersThatAreGone) {
  const pid_t dead = corvane::testing::pid_of_ended_process();
  const pid_t self = ::getpid();
  const uint64_t started = process_start_time(self).value();
  const std::string hex = "0123456789abcdef";
  struct Case {
    std::string name;
    bool abandoned;
  } cases[] = {
      {temporary_name(dead, 77, 0, 1), true},
      {temporary_name(dead, 0, 0, 1), true},
      {temporary_name(self, started, 5, 1), false},
      {temporary_name(self, started + 1, 5, 1), true},  // our pid, but another process's start: it came round
      {temporary_name(1, 0, 0, 1), false},              // alive, start unknown: the pid alone decides
      {"pyproject.toml.tmp-" + std::to_string(dead) + "-3-" + hex, true},
      {"app.py.tmp-1-0-" + hex, false},
      {".corvane-metadata.new-" + std::to_string(dead) + "-0-" + hex, true},
      {".device_id.tmp-" + std::to_string(self) + "-2-" + hex, true},  // made by no writer of this version
      {"report.pdf.part-" + std::to_string(dead) + "-1-" + hex, true},
      // The user's own files.
      {"pyproject.toml", false},
      {"notes.tmp-12-draft", false},
      {"app.py.tmp-" + std::to_string(dead) + "-3-0123", false},
      {std::string(kTemporaryPrefix) + "mine", false},
      {std::string(kTemporaryPrefix) + std::to_string(dead) + "-1-2-" + hex + "x", false},
  };
  TempDir dir;
  for (const auto& c : cases) {
    EXPECT_EQ(is_abandoned_temporary(c.name), c.abandoned) << c.name;
    write_file(dir.path() / c.name, "x");
  }
  remove_abandoned_temporaries(dir.str());
  for (const auto& c : cases) EXPECT_EQ(fs::exists(dir.path() / c.name), !c.abandoned) << c.name;
}

TEST(TemporaryFiles, StartTimesOfProcesses) {
  EXPECT_TRUE(process_start_time(::getpid()).has_value());
  EXPECT_TRUE(process_start_time(1).has_value());
  EXPECT_FALSE(process_start_time(corvane::testing::pid_of_ended_process()).has_value());
}

}  // namespace
}  // namespace corvane::files
