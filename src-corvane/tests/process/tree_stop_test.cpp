// Stopping a child with its whole tree: SIGTERM, the pause, SIGKILL.
#include "process/tree_stop.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <map>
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

TEST(TreeStop, ProcessTreeListsRootFirstAndEachChildAfterItsParent) {
  const std::map<Pid, std::vector<Pid>> table = {{10, {11, 12}}, {11, {13}}};
  auto lister = [&](Pid pid) {
    auto it = table.find(pid);
    return it == table.end() ? std::vector<Pid>{} : it->second;
  };
  EXPECT_EQ(pids_of(process_tree(10, lister)), (std::vector<Pid>{10, 11, 13, 12}));
  EXPECT_EQ(pids_of(process_tree(99, lister)), (std::vector<Pid>{99}));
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
  const auto tree = process_tree(child->pid);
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

}  // namespace
}  // namespace corvane::process
