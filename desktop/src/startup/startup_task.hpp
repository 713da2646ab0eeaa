#pragma once
// The start-up task: everything between the window's first paint and a
// running application service. In order: wait for the front end, classify
// the start, check the installation, check for an update, start the backend
// in this process and wait until it answers, have it extract the Python
// runtime, run the system checks (not on a further start of a set-up
// version), migrate the projects, and hand over to the backend's
// initialisation. Progress reaches the front end only as app events.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "shell/shell.hpp"
#include "startup/backend_start.hpp"
#include "startup/installation.hpp"
#include "startup/preflight_run.hpp"
#include "startup/project_backend.hpp"
#include "startup/update_check.hpp"
#include "util/result.hpp"

namespace velmora_studio_lib::startup {

struct StartupTimings {
  std::chrono::milliseconds frontend_poll{100};
  std::chrono::milliseconds frontend_limit{60'000};
  std::chrono::milliseconds health_interval{500};
  uint32_t health_attempts = 30;
  UpdateTimings update;
};

// Everything the task uses besides the process-wide cells.
struct StartupContext {
  std::shared_ptr<shell::AppHandle> app;
  std::shared_ptr<const Installation> installation;
  UpdaterFactory updater;
  std::shared_ptr<ProjectBackend> projects;
  std::string version;
  StartupTimings timings;
  PreflightSettings preflight;
  BackendStartOptions backend;
};

// The installed application's context: its paths, the updater factory of
// the updater plugin, the backend through the gRPC client, the defaults.
StartupContext production_context(std::shared_ptr<shell::AppHandle> app);

// True when the front end signalled readiness, false once `limit` passed.
bool wait_for_frontend_ready(std::chrono::milliseconds poll, std::chrono::milliseconds limit);

// Health checks `interval` apart, the first after one interval; after
// `attempts` failed ones emits `backend:initialization-failed` and answers
// the error text.
corvane::Result<void, std::string> wait_for_corvane(shell::AppHandle& app, std::chrono::milliseconds interval,
                                                    uint32_t attempts);

// The task body; returns when start-up has handed over, stopped, or is
// restarting into an update.
void run_startup_sequence(const StartupContext& context);

// Starts the task on the shared runtime and returns at once; the task
// reports its progress as app events through `app`. The backend's HTTP API
// trusts the pages of `page_origins`, the window's own.
void spawn_startup_task(std::shared_ptr<shell::AppHandle> app, std::vector<std::string> page_origins);

}  // namespace velmora_studio_lib::startup
