#pragma once
// The end of the standalone backend: every process tree it started is
// stopped before the process goes, whether it ends on SIGTERM, on SIGINT or
// because its parent has gone. Nothing it started (services, previews,
// kernels, scripts, uv runs) is left behind to hold a port or a file.

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "process/process.hpp"
#include "util/result.hpp"

namespace corvane::process {

inline constexpr std::chrono::milliseconds DEFAULT_KILL_GRACE{1000};

struct ShutdownOptions {
  // How long the processes have after SIGTERM before SIGKILL.
  std::chrono::milliseconds kill_grace = DEFAULT_KILL_GRACE;
  process::ChildLister lister = process::ps_children;
};

// Stops every child this process started together with its descendants:
// SIGTERM to all, up to kill_grace for them to end, SIGKILL to the rest.
// From its start no new child can be spawned. Returns the pids that needed
// SIGKILL.
std::vector<process::Pid> stop_all_children(const ShutdownOptions& options = {});

// Stops every child as above, flushes the log and stdio, and ends the
// process with `status` without running static destructors (the servers'
// threads still run). A second caller, on another thread, waits for the
// first to end the process.
[[noreturn]] void exit_after_stopping_children(int status, const ShutdownOptions& options = {});

// The line printed when a signal ends the backend: "Received SIGTERM, shutting down...".
std::string received_line(int sig);

// From now on SIGTERM and SIGINT end the process through a thread of its
// own: it prints received_line, stops every child as above and then ends
// the process by the same signal, so whoever waits for it sees how it
// ended. The error (no pipe, no thread) leaves both signals as they were.
Result<void, std::string> watch_termination_signals(const ShutdownOptions& options = {});

}  // namespace corvane::process
