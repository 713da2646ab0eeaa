#include "process/tree_stop.hpp"

#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_set>

namespace corvane::process {

namespace {

// The fields of a /proc stat text that the tree stop reads.
struct StatFields {
  char state = '?';
  Pid parent = 0;
  uint64_t start_time = 0;  // field 22, in clock ticks since boot
};

std::optional<StatFields> stat_fields(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  // The command name in parentheses may hold anything; fields resume after
  // the last ")" with field 3, the state.
  const auto close = text->rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(text->substr(close + 1));
  StatFields out;
  std::string field;
  for (int number = 3; number <= 22 && fields >> field; ++number) {
    if (number == 3) out.state = field.front();
    if (number == 4) out.parent = parse_pid(field).value_or(0);
    if (number == 22) {
      out.start_time = std::stoull(field);
      return out;
    }
  }
  return std::nullopt;
}

bool ended(char state) { return state == 'Z' || state == 'X' || state == 'x'; }

// Field 22 of /proc/<pid>/stat; none for a process that is gone or a zombie.
std::optional<uint64_t> live_start_time(Pid pid) {
  const auto stat = stat_fields(proc_stat_text(pid));
  if (!stat || ended(stat->state)) return std::nullopt;
  return stat->start_time;
}

// The owner check of the process layer first; a refused descendant whose
// root has ended meanwhile is signalled when it is still the process found.
Result<void, int> signal_member(const Member& member, int sig) {
  auto sent = process::signal(member.pid, sig);
  if (sent.ok() || sent.error() != ESRCH || !member.start_time) return sent;
  if (live_start_time(member.pid) != member.start_time) return sent;
  if (::kill(static_cast<pid_t>(member.pid), sig) != 0) return err(errno);
  return {};
}

// True once no thread of the process can run any more: each one stopped or
// ended, or the process gone. A thread that is still running could start a
// process after the listing, even while the others already stand still.
bool all_threads_stopped(Pid pid) {
  std::error_code ec;
  std::filesystem::directory_iterator threads("/proc/" + std::to_string(pid) + "/task", ec);
  for (; !ec && threads != std::filesystem::directory_iterator(); threads.increment(ec)) {
    const auto thread = parse_pid(threads->path().filename().string());
    if (!thread) continue;
    const auto stat = stat_fields(proc_stat_text(pid, *thread));
    if (stat && stat->state != 'T' && stat->state != 't' && !ended(stat->state)) return false;
  }
  return true;
}

// Stops the process (SIGSTOP) and waits, up to `limit`, until it stands
// still, so that it can start nothing before the stop reaches it. False when
// it is not ours to stop, or has ended.
bool hold(const Member& member, std::chrono::milliseconds limit) {
  if (!signal_member(member, SIGSTOP).ok()) return false;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!all_threads_stopped(member.pid) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Lets every held process of the tree go on, so that each can act on the
// SIGTERM it has been sent.
void release(const std::vector<Member>& tree) {
  for (auto it = tree.rbegin(); it != tree.rend(); ++it) (void)signal_member(*it, SIGCONT);
}

// Holds `from`, lists its children and goes on the same way with each one not
// yet in `seen`, depth first; the new processes are appended to `tree` in
// visiting order, so each comes after its parent. The children of a process
// that could not be held are listed only when `list_unheld` says so.
void gather(const Member& from, std::vector<Member>& tree, std::unordered_set<Pid>& seen,
            const process::ChildLister& lister, std::chrono::milliseconds hold_limit, bool list_unheld) {
  // An explicit stack of listings, so a deep tree costs no call stack.
  struct Frame {
    Pid parent;
    bool held;
    std::vector<Pid> children;
    size_t next = 0;
  };
  std::vector<Frame> stack;
  auto enter = [&](const Member& member) {
    const bool held = hold(member, hold_limit);
    if (held || list_unheld) stack.push_back(Frame{member.pid, held, lister(member.pid)});
  };
  enter(from);
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next == top.children.size()) {
      stack.pop_back();
      continue;
    }
    const Pid child = top.children[top.next++];
    if (!seen.insert(child).second) continue;
    // A live child of a process of ours that stands still is ours as well
    // (its pid cannot have been handed on while the parent is held), and is
    // remembered by its start time, which names it after its parent ends.
    const auto stat = stat_fields(proc_stat_text(child));
    const bool owned = top.held && stat && !ended(stat->state) && stat->parent == top.parent;
    const Member member{child, owned ? std::optional<uint64_t>(stat->start_time) : std::nullopt};
    tree.push_back(member);
    enter(member);  // may grow the stack: `top` is not used after this
  }
}

}  // namespace

std::vector<Member> hold_tree(Pid root, const process::ChildLister& lister, std::chrono::milliseconds hold_limit) {
  std::vector<Member> tree{Member{root, std::nullopt}};
  std::unordered_set<Pid> seen{root};
  gather(tree.front(), tree, seen, lister, hold_limit, true);
  return tree;
}

std::vector<Pid> pids_of(const std::vector<Member>& tree) {
  std::vector<Pid> out;
  out.reserve(tree.size());
  for (const auto& member : tree) out.push_back(member.pid);
  return out;
}

void stop_tree(const std::vector<Member>& tree, std::chrono::milliseconds kill_pause,
               const TreeStopEvents& events, const process::ChildLister& lister,
               std::chrono::milliseconds hold_limit) {
  for (auto it = tree.rbegin(); it != tree.rend(); ++it) {
    auto sent = signal_member(*it, SIGTERM);
    if (!sent.ok() && events.term_failed) events.term_failed(it->pid, sent.error());
  }
  release(tree);
  std::this_thread::sleep_for(kill_pause);

  // What is left may have started processes during the pause: held again,
  // each is listed once more, and its new children are killed with it.
  std::vector<Member> last = tree;
  std::unordered_set<Pid> seen;
  for (const auto& member : tree) seen.insert(member.pid);
  for (const auto& member : tree) gather(member, last, seen, lister, hold_limit, false);
  for (auto it = last.rbegin(); it != last.rend(); ++it) {
    auto sent = signal_member(*it, SIGKILL);
    if (sent.ok()) {
      if (events.kill_sent) events.kill_sent(it->pid);
    } else if (events.kill_failed) {
      events.kill_failed(it->pid, sent.error());
    }
  }
}

bool member_alive(const Member& member) { return signal_member(member, 0).ok(); }

std::vector<Pid> stop_trees(const std::vector<std::vector<Member>>& trees, std::chrono::milliseconds grace) {
  constexpr auto kPoll = std::chrono::milliseconds(10);
  auto each_member = [&](auto&& visit) {
    for (const auto& tree : trees) {
      for (auto it = tree.rbegin(); it != tree.rend(); ++it) visit(*it);
    }
  };
  each_member([](const Member& member) { (void)signal_member(member, SIGTERM); });
  for (const auto& tree : trees) release(tree);

  const auto deadline = std::chrono::steady_clock::now() + grace;
  auto any_alive = [&] {
    bool alive = false;
    each_member([&](const Member& member) { alive = alive || member_alive(member); });
    return alive;
  };
  while (any_alive()) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) break;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(kPoll, deadline - now));
  }

  std::vector<Pid> killed;
  each_member([&](const Member& member) {
    if (member_alive(member) && signal_member(member, SIGKILL).ok()) killed.push_back(member.pid);
  });
  return killed;
}

}  // namespace corvane::process
