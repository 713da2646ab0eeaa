// Which downloads may go on, and what the save dialog offers for them.

#include "shell/downloads.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/temp_dir.hpp"

namespace velmora_studio_lib::shell {
namespace {

using namespace std::chrono_literals;
using Clock = DownloadGate::Clock;

// A download goes on only after the user's own gesture led to its address,
// lately, once per gesture.
TEST(DownloadGate, AdmitsOnlyWhatTheUsersGestureLedTo) {
  const std::string report = "blob:http://127.0.0.1:8501/7f3c";
  const Clock::time_point t0 = Clock::now();
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, bool>> navigations;  // at t0
    std::vector<std::pair<std::string, Clock::duration>> downloads;  // since t0
    std::vector<bool> admitted;
  };
  const std::vector<Case> cases = {
      {"the user's click", {{report, true}}, {{report, 1s}}, {true}},
      {"a script's click", {{report, false}}, {{report, 1s}}, {false}},
      {"no navigation at all (a frame's attachment, a redirect)", {}, {{"http://127.0.0.1:9/dl.desktop", 0s}}, {false}},
      {"a click that led elsewhere", {{"http://127.0.0.1:8501/other", true}}, {{report, 1s}}, {false}},
      {"one gesture, one download", {{report, true}}, {{report, 1s}, {report, 2s}}, {true, false}},
      {"two gestures, two downloads", {{report, true}, {report, true}}, {{report, 1s}, {report, 2s}}, {true, true}},
      {"a gesture too long ago", {{report, true}}, {{report, 61s}}, {false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DownloadGate gate(60s);
    for (const auto& [uri, gesture] : c.navigations) gate.navigation(uri, gesture, t0);
    std::vector<bool> admitted;
    for (const auto& [uri, after] : c.downloads) admitted.push_back(gate.admits(uri, t0 + after));
    EXPECT_EQ(admitted, c.admitted);
  }
}

TEST(DownloadGate, KeepsOnlyTheRecentGestures) {
  DownloadGate gate;
  const Clock::time_point t0 = Clock::now();
  gate.navigation("blob:first", true, t0);
  for (int i = 0; i < 100; ++i) gate.navigation("blob:click-" + std::to_string(i), true, t0);
  EXPECT_FALSE(gate.admits("blob:first", t0));
  EXPECT_TRUE(gate.admits("blob:click-99", t0));
}

TEST(Downloads, TheDialogOffersAPlainName) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"report.csv", "report.csv"},
      {".bash_aliases", "bash_aliases"},
      {"../../.config/autostart/x.desktop", "x.desktop"},
      {"..\\..\\evil.bat", "evil.bat"},
      {" ..  notes.txt ", "notes.txt"},
      {"a\nb\tc\x7f.txt", "a_b_c_.txt"},
      {"Q3 Sales.pdf", "Q3 Sales.pdf"},
      {"", "download"},
      {"...", "download"},
      {"dir/", "download"},
  };
  for (const auto& [suggested, offered] : cases) EXPECT_EQ(offered_file_name(suggested), offered) << suggested;
}

TEST(Downloads, TheDialogStartsInTheDownloadsFolderElseHome) {
  corvane::testing::TempDir dir;
  const auto home = dir.path() / "home";
  const auto downloads = home / "Downloads";
  std::filesystem::create_directories(home);
  EXPECT_EQ(download_folder(downloads, home), home);
  EXPECT_EQ(download_folder("", home), home);
  std::filesystem::create_directories(downloads);
  EXPECT_EQ(download_folder(downloads, home), downloads);
}

}  // namespace
}  // namespace velmora_studio_lib::shell
