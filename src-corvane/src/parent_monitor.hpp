#pragma once
// The parent-process monitor of the standalone backend: once the process that
// started the backend is gone, the backend stops the services, previews and
// kernels it started (SIGTERM to each process tree, so none is left holding a
// port) and ends itself with status 0.

#include <chrono>
#include <string>
#include <string_view>

#include "utils/process.hpp"
#include "utils/result.hpp"

namespace corvane::parent_monitor {

inline constexpr std::string_view kThreadName = "parent-monitor";
inline constexpr std::string_view kSpawnFailure = "Failed to spawn parent monitor thread";

struct MonitorOptions {
  // Time between two looks at the process table; the first look comes one
  // interval after the start.
  std::chrono::milliseconds interval{5000};
};

// Prints "Starting parent process monitoring for PID: <pid>" on stderr and
// starts the detached thread "parent-monitor" running monitor_parent. The
// error ("Failed to spawn parent monitor thread: <system error>") means no
// thread exists; the start-up then fails.
Result<void, std::string> start_parent_monitor(utils::process::Pid parent, MonitorOptions options = {});

// The thread's body: never returns. Each interval it looks the parent up;
// when it is gone, it prints "Parent process <pid> no longer exists, shutting
// down...", stops this backend's long-running children and ends the process
// with status 0.
[[noreturn]] void monitor_parent(utils::process::Pid parent, MonitorOptions options);

// True while the process table holds a process with this id that has not
// ended (a zombie has ended: it only waits for its own parent to collect it).
bool process_exists(utils::process::Pid pid);

}  // namespace corvane::parent_monitor
