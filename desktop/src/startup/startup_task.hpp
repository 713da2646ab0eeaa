#pragma once
// The start-up task: everything between the window's first paint and a
// running application service (installation checks, update check, the
// in-process backend, the Python runtime, system checks, project migrations,
// the backend's initialisation). The setup hook starts it as its last act.

#include <memory>

#include "shell.hpp"

namespace velmora_studio_lib::startup {

// Starts the start-up task on the shared runtime and returns at once; the
// task reports its progress as app events through `app`.
void spawn_startup_task(std::shared_ptr<shell::AppHandle> app);

}  // namespace velmora_studio_lib::startup
