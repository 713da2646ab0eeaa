// Stopping a child with its whole tree: SIGTERM, the pause, SIGKILL.
#include "process/tree_stop.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>

#include "support/sandbox.hpp"

namespace corvane::process {
namespace {

using namespace std::chrono_literals;
using process::Command;
using process::Stdio;
using corvane::testing::eventually;
using corvane::testing::process_gone;
using corvane::testing::read_pids;

// The next pid the child prints on its piped stdout; none once the pipe
// ends, after 10 s, or as soon as `give_up` holds.
std::optional<Pid> next_pid(const process::Child& child, const std::function<bool()>& give_up = [] { return false; }) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  std::string line;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd ready{child.stdout_pipe.get(), POLLIN, 0};
    if (::poll(&ready, 1, 10) == 0) {
      if (give_up()) return std::nullopt;
      continue;
    }
    char c;
    if (::read(child.stdout_pipe.get(), &c, 1) != 1) return std::nullopt;
    if (c != '\n') {
      line += c;
    } else if (auto pid = parse_pid(line)) {
      return pid;
    } else {
      line.clear();
    }
  }
  return std::nullopt;
}

// True while the process is stopped by a signal.
bool stopped(Pid pid) {
  const auto text = proc_stat_text(pid);
  const auto close = text ? text->rfind(')') : std::string::npos;
  return close != std::string::npos && close + 2 < text->size() && (*text)[close + 2] == 'T';
}

TEST(TreeStop, HoldTreeListsRootFirstAndEachChildAfterItsParent) {
  const std::map<Pid, std::vector<Pid>> table = {{10, {11, 12}}, {11, {13}}};
  auto lister = [&](Pid pid) {
    auto it = table.find(pid);
    return it == table.end() ? std::vector<Pid>{} : it->second;
  };
  EXPECT_EQ(pids_of(hold_tree(10, lister)), (std::vector<Pid>{10, 11, 13, 12}));
  EXPECT_EQ(pids_of(hold_tree(99, lister)), (std::vector<Pid>{99}));
}

TEST(TreeStop, StopsAGrandchildThatOutlivesSigtermOnlyThroughSigkill) {
  // The shell's child ignores SIGTERM; only the SIGKILL round can end it,
  // and that round must still reach it.
  Command cmd("/bin/sh");
  cmd.add_args({"-c",
                "/bin/sh -c 'trap \"\" TERM; echo $$; while :; do sleep 0.05; done' & "
                "echo $!; wait"})
      .set_stdout(Stdio::Piped);
  auto child = process::spawn(cmd);
  ASSERT_TRUE(child.ok()) << child.error();
  const auto grandchild = read_pids(*child, 1);
  ASSERT_EQ(grandchild.size(), 1u);
  const auto tree = hold_tree(child->pid);
  ASSERT_GE(tree.size(), 2u);
  EXPECT_EQ(tree.front().pid, child->pid);

  std::vector<Pid> killed;
  std::vector<Pid> kill_failed;
  const auto begin = std::chrono::steady_clock::now();
  stop_tree(tree, 150ms,
            {.term_failed = {},
             .kill_sent = [&](Pid pid) { killed.push_back(pid); },
             .kill_failed = [&](Pid pid, int) { kill_failed.push_back(pid); }});
  EXPECT_GE(std::chrono::steady_clock::now() - begin, 150ms);
  EXPECT_EQ(process::wait(child->pid, 5s)->signal, SIGTERM);
  EXPECT_TRUE(eventually([&] { return process_gone(grandchild[0]); }, 5s))
      << "grandchild " << grandchild[0] << " survived";
  EXPECT_NE(std::find(killed.begin(), killed.end(), grandchild[0]), killed.end());
  ::kill(static_cast<pid_t>(grandchild[0]), SIGKILL);
}

// A process that starts a child just after the listing of its own children
// (a server starting its worker, while a failed start stops it): the child
// is not in the listing, and must not outlive the stop once its parent has
// gone.
TEST(TreeStop, AChildStartedJustAfterItsParentWasListedDoesNotSurviveTheStop) {
  auto child = process::spawn(Command("/bin/sh")
                                  .add_args({"-c", "while read _; do sleep 600 >/dev/null & echo $!; done"})
                                  .set_stdin(Stdio::Piped)
                                  .set_stdout(Stdio::Piped));
  ASSERT_TRUE(child.ok()) << child.error();
  std::vector<Pid> born;
  bool asked = false;
  auto lister = [&](Pid pid) {
    auto listed = ps_children(pid);
    if (pid == child->pid && !asked) {
      asked = true;
      // Asks for a child now, and waits until it runs, unless the parent
      // can no longer start one.
      EXPECT_EQ(::write(child->stdin_pipe.get(), "\n", 1), 1);
      if (auto late = next_pid(*child, [&] { return stopped(child->pid); })) born.push_back(*late);
    }
    return listed;
  };
  stop_tree(hold_tree(child->pid, lister), 0ms);

  EXPECT_TRUE(asked);
  EXPECT_TRUE(eventually([&] { return process_gone(child->pid); }, 5s));
  for (Pid pid : born) {
    EXPECT_TRUE(eventually([&] { return process_gone(pid); }, 5s)) << "child " << pid << " survived its tree";
    ::kill(static_cast<pid_t>(pid), SIGKILL);
  }
}

// A process that answers SIGTERM by starting another one (a clean-up helper,
// a replacement worker) and lives on: the new process is part of the tree
// that the SIGKILL round ends.
TEST(TreeStop, AChildStartedDuringThePauseIsKilledWithItsTree) {
  auto child = process::spawn(Command("/bin/sh")
                                  .add_args({"-c",
                                             "trap 'sleep 600 >/dev/null & echo $!' TERM; echo 0; "
                                             "while :; do sleep 0.05; done"})
                                  .set_stdout(Stdio::Piped)
                                  .set_stderr(Stdio::Null));
  ASSERT_TRUE(child.ok()) << child.error();
  ASSERT_EQ(next_pid(*child), Pid{0}) << "the trap was never set";

  std::vector<Pid> killed;
  stop_tree(hold_tree(child->pid), 500ms,
            {.term_failed = {}, .kill_sent = [&](Pid pid) { killed.push_back(pid); }, .kill_failed = {}});

  EXPECT_EQ(process::wait(child->pid, 5s)->signal, SIGKILL);
  // The helper, if the shell started it in time; a shell held before its
  // trap ran starts none.
  if (auto helper = next_pid(*child)) {
    EXPECT_TRUE(eventually([&] { return process_gone(*helper); }, 5s)) << "helper " << *helper << " survived";
    EXPECT_NE(std::find(killed.begin(), killed.end(), *helper), killed.end());
    ::kill(static_cast<pid_t>(*helper), SIGKILL);
  }
}

}  // namespace
}  // namespace corvane::process
