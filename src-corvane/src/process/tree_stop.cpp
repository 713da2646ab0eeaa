#include "process/tree_stop.hpp"

#include <signal.h>

#include <cerrno>
#include <fstream>
#include <algorithm>
#include <iterator>
#include <sstream>
#include <thread>
#include <unordered_set>

namespace corvane::process {

namespace {

// Field 22 of /proc/<pid>/stat; none for a process that is gone or a zombie.
std::optional<uint64_t> live_start_time(Pid pid) {
  const auto read = proc_stat_text(pid);
  if (!read) return std::nullopt;
  const std::string& text = *read;
  // The command name in parentheses may hold anything; fields resume after
  // the last ")" with field 3, the state.
  const auto close = text.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(text.substr(close + 1));
  std::string field;
  for (int number = 3; number <= 22 && fields >> field; ++number) {
    if (number == 3 && (field == "Z" || field == "X")) return std::nullopt;
    if (number == 22) return std::stoull(field);
  }
  return std::nullopt;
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

}  // namespace

std::vector<Member> process_tree(Pid root, const process::ChildLister& lister) {
  std::unordered_set<Pid> seen{root};
  std::vector<Pid> pids{root};
  const auto descendants = process::collect_descendants(root, seen, lister);
  pids.insert(pids.end(), descendants.begin(), descendants.end());
  std::vector<Member> tree;
  tree.reserve(pids.size());
  for (Pid pid : pids) {
    // Only a process that the backend owns right now may be remembered as
    // part of the tree; the root itself needs no remembering.
    const bool owned = pid != root && process::is_alive(pid);
    tree.push_back(Member{pid, owned ? live_start_time(pid) : std::nullopt});
  }
  return tree;
}

std::vector<Pid> pids_of(const std::vector<Member>& tree) {
  std::vector<Pid> out;
  out.reserve(tree.size());
  for (const auto& member : tree) out.push_back(member.pid);
  return out;
}

void stop_tree(const std::vector<Member>& tree, std::chrono::milliseconds kill_pause,
               const TreeStopEvents& events) {
  for (auto it = tree.rbegin(); it != tree.rend(); ++it) {
    auto sent = signal_member(*it, SIGTERM);
    if (!sent.ok() && events.term_failed) events.term_failed(it->pid, sent.error());
  }
  std::this_thread::sleep_for(kill_pause);
  for (auto it = tree.rbegin(); it != tree.rend(); ++it) {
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
