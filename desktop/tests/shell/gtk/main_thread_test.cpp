/*
 * Checks two pieces of the GTK shell that a drop and the page rely on. The first test has posts
 * from the test thread and from four worker threads reach a GLib main loop, and checks that none
 * runs inside post_to_main, that all run on the loop's thread, and that each thread's posts keep
 * their order. The other tests give file_sizes and file_paths real links, a directory, a FIFO and
 * a set of URIs, and compare their outputs entry by entry.
 */
#include <gtest/gtest.h>
#include <glib.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <thread>
#include <vector>

#include "common/temp_dir.hpp"
#include "shell/drop_paths.hpp"
#include "shell/gtk/main_thread.hpp"

namespace velmora_studio_lib::shell {
namespace {

TEST(MainThread, PostedWorkRunsOnTheLoopInPostingOrder) {
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  const auto main_thread = std::this_thread::get_id();
  constexpr int kThreads = 4, kEach = 200;
  std::vector<std::vector<int>> seen(kThreads);
  std::atomic<int> done{0};
  bool ran_inline = false;
  bool off_main = false;

  gtk::post_to_main([&] { ran_inline = false; });
  // If post_to_main ran its work inline, the lambda would already have cleared the flag and this
  // line would set it again. The check after the loop then fails, because nothing is left to clear
  // it.
  ran_inline = true;  // the post above must not have run yet
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t) {
    posters.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        gtk::post_to_main([&, t, i] {
          // Sticky flag: a single job run on another thread keeps it true, whatever order the jobs
          // run in.
          off_main = off_main || std::this_thread::get_id() != main_thread;
          seen[t].push_back(i);
          // The 800th job (4 threads × 200) stops the loop, so g_main_loop_run returns only after
          // every worker's post has run.
          if (++done == kThreads * kEach) g_main_loop_quit(loop);
        });
      }
    });
  }
  // Joining first means every post is queued before the loop starts, so the run below drains a
  // full queue rather than racing the workers.
  for (auto& poster : posters) poster.join();
  EXPECT_TRUE(ran_inline);
  g_main_loop_run(loop);
  g_main_loop_unref(loop);

  EXPECT_FALSE(ran_inline);
  EXPECT_FALSE(off_main);
  for (const auto& order : seen) {
    ASSERT_EQ(order.size(), static_cast<size_t>(kEach));
    // Only the order within each thread is checked, since posts from different threads may
    // interleave.
    for (int i = 0; i < kEach; ++i) EXPECT_EQ(order[static_cast<size_t>(i)], i);
  }
}

// A drop tells the page each file's size before it reads anything: the
// size of what a path names through links when that is a regular file,
// null for anything else and for the paths past those a drop keeps.
TEST(DropPaths, EachFileOfADropIsToldItsSize) {
  corvane::testing::TempDir dir;
  const auto at = [&](const char* name) { return (dir.path() / name).string(); };
  corvane::testing::write_file(at("data.csv"), "region,total\n");
  std::filesystem::create_symlink(at("data.csv"), at("link.csv"));
  std::filesystem::create_symlink(at("gone"), at("dangling.csv"));
  std::filesystem::create_directory(at("folder"));
  ASSERT_EQ(::mkfifo(at("pipe").c_str(), 0600), 0);
  std::vector<std::string> paths = {at("data.csv"), at("link.csv"), at("dangling.csv"),
                                    at("folder"),   at("pipe"),     at("missing.csv")};
  // "region,total\n" is 13 bytes, so the file and the link that resolves to it both get 13. The
  // dangling link, the directory, the FIFO and the absent path get null.
  std::vector<std::optional<std::uint64_t>> sizes = {13, 13, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
  EXPECT_EQ(file_sizes(paths, 64), sizes);
  // With a limit of 1 only the first path is measured, so the link that would resolve to 13 bytes
  // still gets null.
  EXPECT_EQ(file_sizes(paths, 1), (std::vector<std::optional<std::uint64_t>>{13, std::nullopt, std::nullopt,
                                                                              std::nullopt, std::nullopt,
                                                                              std::nullopt}));
}

TEST(DropPaths, FileUrisBecomePaths) {
  // Only file URIs survive. Percent escapes are decoded ("%20" becomes a space) and a "localhost"
  // host is accepted, while the https URI, the text that is no URI and the one hiding "/" as "%2F"
  // are dropped.
  EXPECT_EQ(file_paths({"file:///home/ada/My%20Data.csv", "https://example.test/x.csv", "file:///tmp/a%2Fb",
                        "not a uri", "file://localhost/etc/hosts"}),
            (std::vector<std::string>{"/home/ada/My Data.csv", "/etc/hosts"}));  // an escaped "/" is no path
}

}  // namespace
}  // namespace velmora_studio_lib::shell
