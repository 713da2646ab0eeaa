#pragma once
// The parent-process monitor of the standalone backend: once the process that
// started the backend is gone, the backend stops every process tree it
// started (SIGTERM, then SIGKILL after a grace, so none is left holding a
// port) and ends itself with status 0.

#include <chrono>
#include <string>
#include <string_view>

#include "process/process.hpp"
#include "util/result.hpp"
#include "process/shutdown.hpp"

namespace corvane::process {

inline constexpr std::string_view kThreadName = "parent-monitor";
inline constexpr std::string_view kSpawnFailure = "Failed to spawn parent monitor thread";

struct MonitorOptions {
  // Time between two looks at the parent; the first look comes one interval
  // after the start.
  std::chrono::milliseconds interval{5000};
  // Between SIGTERM and SIGKILL to the children once the parent is gone.
  std::chrono::milliseconds kill_grace = process::DEFAULT_KILL_GRACE;
};

// Prints "Starting parent process monitoring for PID: <pid>" on stderr and
// starts the detached thread "parent-monitor" running monitor_parent. The
// error ("Failed to spawn parent monitor thread: <system error>") means no
// thread exists; the start-up then fails.
Result<void, std::string> start_parent_monitor(process::Pid parent, MonitorOptions options = {});

// The thread's body: never returns. Each interval it checks that `parent`
// is still this process's parent; once it is not, it prints "Parent process
// <pid> no longer exists, shutting down...", stops every process tree this
// backend started and ends the process with status 0.
[[noreturn]] void monitor_parent(process::Pid parent, MonitorOptions options);

// Whether `parent` is still this process's parent. An orphan is handed to
// another process (init or a subreaper) the moment its parent ends, before
// anyone collects the parent, so a dead parent that is still a zombie, or a
// new process that got the parent's id, both read as gone. The check asks
// the kernel directly: it cannot fail, not even when every descriptor of the
// process is taken.
bool parent_alive(process::Pid parent);

}  // namespace corvane::process
