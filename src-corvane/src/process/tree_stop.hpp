#pragma once
// Stopping a child together with everything it started: SIGTERM to the whole
// tree, a pause, then SIGKILL to the same processes.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "process/process.hpp"

namespace corvane::process {

using process::Pid;

inline constexpr std::chrono::milliseconds DEFAULT_KILL_PAUSE{1000};

// One process of a tree as it was found: its id and its start time (in clock
// ticks since boot), which together still name that very process after its
// parent has ended and the id could have been handed to another one.
struct Member {
  Pid pid = 0;
  std::optional<uint64_t> start_time;
  bool operator==(const Member&) const = default;
};

// What happened to each process, for callers that report it; errors are
// errno values. Every member may be left empty.
struct TreeStopEvents {
  std::function<void(Pid, int)> term_failed;
  std::function<void(Pid)> kill_sent;
  std::function<void(Pid, int)> kill_failed;
};

// `root` first, then every descendant that the process table lists now, each
// after its parent.
std::vector<Member> process_tree(Pid root, const process::ChildLister& lister = process::ps_children);

// The ids of a tree, in the same order.
std::vector<Pid> pids_of(const std::vector<Member>& tree);

// Sends SIGTERM to every process of `tree` (as process_tree gives it), waits
// `kill_pause`, then sends SIGKILL to every one of them. Each round goes from
// the last descendant back to the root. A descendant left behind by a root
// that already ended is still reached, as long as it is the same process
// (same start time) that was found in the tree. A failure to signal one pid
// never stops the signalling of the others.
void stop_tree(const std::vector<Member>& tree, std::chrono::milliseconds kill_pause,
               const TreeStopEvents& events = {});

// For the end of the backend: SIGTERM to every process of every tree (each
// tree from its last descendant back to its root), then up to `grace` for
// all of them to end, then SIGKILL to those still there. Returns after the
// SIGKILL round, or as soon as every process has ended. The result names the
// processes that needed SIGKILL.
std::vector<Pid> stop_trees(const std::vector<std::vector<Member>>& trees, std::chrono::milliseconds grace);

// True while the process a member names still runs (a zombie has ended).
bool member_alive(const Member& member);

}  // namespace corvane::process
