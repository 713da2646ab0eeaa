#pragma once
// Stopping a child together with everything it started: SIGTERM to the whole
// tree, a pause, then SIGKILL to the same processes and to any that they
// started meanwhile.
//
// A listing of the process table is out of date as soon as it is made: a
// process may start a child right after its own children were listed, and
// once the parent has ended that child belongs to no tree we could find. So
// each process is held (SIGSTOP) before its children are listed, and let go
// only once it has been sent SIGTERM.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "process/process.hpp"

namespace corvane::process {

using process::Pid;

inline constexpr std::chrono::milliseconds DEFAULT_KILL_PAUSE{1000};
// How long a hold waits for a process to stop; one in uninterruptible sleep
// may take longer, and is then listed without waiting further.
inline constexpr std::chrono::milliseconds DEFAULT_HOLD_LIMIT{1000};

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

// `root` first, then every descendant that the process table lists, each
// after its parent. Every process of ours is held before its children are
// listed, so that the tree can grow no further, and stays held until
// stop_tree or stop_trees signals it: hold a tree only to stop it.
std::vector<Member> hold_tree(Pid root, const process::ChildLister& lister = process::ps_children,
                              std::chrono::milliseconds hold_limit = DEFAULT_HOLD_LIMIT);

// The ids of a tree, in the same order.
std::vector<Pid> pids_of(const std::vector<Member>& tree);

// Sends SIGTERM to every process of `tree` (as hold_tree gives it), lets the
// tree go on, waits `kill_pause`, then holds the processes still there again,
// adds what they started meanwhile (listed by `lister`) and sends SIGKILL to
// every one of them. Each round goes from the last descendant back to the
// root. A descendant left behind by a root that already ended is still
// reached, as long as it is the same process (same start time) that was found
// in the tree. A failure to signal one pid never stops the signalling of the
// others.
void stop_tree(const std::vector<Member>& tree, std::chrono::milliseconds kill_pause,
               const TreeStopEvents& events = {}, const process::ChildLister& lister = process::ps_children,
               std::chrono::milliseconds hold_limit = DEFAULT_HOLD_LIMIT);

// For the end of the backend: SIGTERM to every process of every tree (each
// tree from its last descendant back to its root; the trees as hold_tree gives
// them), then up to `grace` for all of them to end, then SIGKILL to those
// still there. Returns after the SIGKILL round, or as soon as every process
// has ended. The result names the processes that needed SIGKILL. Nothing is
// listed again: spawning, and so ps, has stopped by then, and the held trees
// were complete when they were signalled.
std::vector<Pid> stop_trees(const std::vector<std::vector<Member>>& trees, std::chrono::milliseconds grace);

// True while the process a member names still runs (a zombie has ended).
bool member_alive(const Member& member);

}  // namespace corvane::process
