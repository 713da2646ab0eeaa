// The end of the backend: every process tree it started is stopped, the
// stubborn ones by SIGKILL after the grace, and no new child gets in.
#include "process/shutdown.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "support/sandbox.hpp"

namespace corvane::process {
namespace {

using namespace std::chrono_literals;
using corvane::testing::eventually;
using corvane::testing::process_gone;
using corvane::testing::read_pids;
using process::Command;
using process::Pid;
using process::Stdio;

// Runs in a child of the test (stopping spawns is for good): a shell whose
// child ignores SIGTERM, a plain sleeper, then the shutdown.
int stop_everything_and_report() {
  auto shell = process::spawn(Command("/bin/sh")
                                  .add_args({"-c",
                                             "/bin/sh -c 'trap \"\" TERM; echo $$; exec sleep 30' & "
                                             "wait; sleep 30"})
                                  .set_stdout(Stdio::Piped));
  auto sleeper = process::spawn(Command("/bin/sleep").arg("30"));
  if (!shell.ok() || !sleeper.ok()) return 10;
  const auto stubborn = read_pids(*shell, 1);
  if (stubborn.size() != 1) return 11;

  const auto begin = std::chrono::steady_clock::now();
  const auto killed = stop_all_children({.kill_grace = 300ms});
  const auto took = std::chrono::steady_clock::now() - begin;

  int failures = 0;
  auto check = [&](bool ok, const char* what) {
    if (!ok) {
      std::fprintf(stderr, "failed: %s\n", what);
      ++failures;
    }
  };
  check(killed == std::vector<Pid>{stubborn[0]}, "only the process that ignores SIGTERM needed SIGKILL");
  check(took >= 300ms, "the grace was waited for the stubborn one");
  for (Pid pid : {shell->pid, sleeper->pid, stubborn[0]}) {
    check(eventually([&] { return process_gone(pid); }, 5s), "every process of every tree ended");
  }
  check(process::wait(sleeper->pid, 1s)->signal == SIGTERM, "the sleeper ended by SIGTERM");
  auto late = process::spawn(Command("/bin/true"));
  check(!late.ok() && late.error() == std::strerror(ECANCELED), "no child starts after the shutdown");
  if (failures == 0) std::fputs("all stopped\n", stderr);
  return failures;
}

TEST(Shutdown, StopAllChildrenEndsEveryTreeAndLetsNoNewChildIn) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::_Exit(stop_everything_and_report()), ::testing::ExitedWithCode(0), "all stopped");
}

TEST(Shutdown, ReceivedLineNamesTheSignal) {
  EXPECT_EQ(received_line(SIGTERM), "Received SIGTERM, shutting down...");
  EXPECT_EQ(received_line(SIGINT), "Received SIGINT, shutting down...");
}

}  // namespace
}  // namespace corvane::process
