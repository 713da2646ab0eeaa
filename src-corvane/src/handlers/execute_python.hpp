#pragma once
// ExecutePython: runs one Python script file that lies inside the app data
// directory with the Python of a project's environment (through `uv run`),
// waits for it and answers its exit code and complete output.

#include <chrono>
#include <functional>

#include "corvane.pb.h"
#include "util/status.hpp"
#include "process/tree_stop.hpp"

namespace corvane::handlers::execute_python {

inline constexpr char LOG_TARGET[] = "corvane::handlers::execute_python";

struct ExecuteOptions {
  // Asked while the script runs; true means that the caller has gone away
  // (the call was cancelled or its connection dropped). The script's process
  // tree is then stopped and the call ends with status Cancelled.
  std::function<bool()> call_ended;
  std::chrono::milliseconds check_every{100};
  // The wait between SIGTERM and SIGKILL when the script is stopped.
  std::chrono::milliseconds kill_pause = process::DEFAULT_KILL_PAUSE;
};

// A script that fails is an answer (its exit code, -1 for a signal, and its
// output), not a status. Statuses: NotFound (no environment, no directory,
// no script), InvalidArgument (script path cannot be resolved),
// PermissionDenied (script outside the app data directory, or its path
// changed after the check), Internal (app data path, metadata or child
// failures), Cancelled (the caller went away).
StatusOr<ExecutePythonResponse> execute_python(const ExecutePythonRequest& request,
                                               const ExecuteOptions& options = {});

}  // namespace corvane::handlers::execute_python
