/*
 * Turns log messages into start-up step events. Each message is tested against an ordered table of
 * substring tests, and the first hit's label is sent to the front end. The backend-ready step also
 * writes the studio state, recording that setup completed. show_log_message chains this watching
 * with forwarding the raw line. Both read the process-wide APP_HANDLE cell and send nothing while
 * it is unset.
 */
#include "startup/startup_step_watcher.hpp"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <string_view>
#include <vector>

#include "app/events/app_events.hpp"
#include "core/cells.hpp"
#include "startup/preflight_checks.hpp"
#include "startup/startup_step.hpp"
#include "util/logging.hpp"
#include "util/startup_lines.hpp"

namespace velmora_studio_lib::startup {
namespace {

namespace startup_lines = corvane::util::startup_lines;

constexpr const char* kTarget = "velmora_studio_lib";

// A test holds when every text of one of its alternatives occurs in the
// message (anywhere, in any order, case-sensitive).
struct StepTest {
  // Any one alternative suffices; within an alternative, every text must occur.
  std::vector<std::vector<std::string_view>> alternatives;
  StartupStep step;
};

// The table is built once, on first use. Order matters because startup_step_for stops at the first
// matching test. A line containing both "Starting backend server on" and "Uvicorn running on"
// reports StartingBackendServer, not BackendReady.
const std::vector<StepTest>& step_tests() {
  static const std::vector<StepTest> tests = {
      {{{startup_lines::GRPC_SERVER_STARTING}}, StartupStep::StartingEnvironmentManager},
      {{{startup_lines::GRPC_SERVER_BINDING}}, StartupStep::InitializingServices},
      {{{"Python", "already extracted at:"}, {"Python extracted successfully"}},
       StartupStep::PythonRuntimeReady},
      {{{"Starting PyPI connectivity check"}}, StartupStep::CheckingNetworkConnectivity},
      {{{"[UV", "Resolved", "packages"}}, StartupStep::DownloadingDependencies},
      {{{"[UV", "Installed", "packages"}}, StartupStep::InstallingDependencies},
      {{{"Starting backend server on"}}, StartupStep::StartingBackendServer},
      {{{"Running migrations for sqlite://"}}, StartupStep::RunningDatabaseMigrations},
      {{{"Completed migrations for sqlite://"}}, StartupStep::MigrationsComplete},
      {{{"Corvane client connected successfully"}}, StartupStep::ConnectingToServices},
      {{{"Application startup complete"}}, StartupStep::FinalizingStartup},
      {{{"Uvicorn running on"}, {"Environment initialization complete"}},
       StartupStep::BackendReady},
  };
  return tests;
}

// An empty text list holds for every message, since all_of over no elements is true.
bool contains_all(std::string_view message, const std::vector<std::string_view>& texts) {
  return std::all_of(texts.begin(), texts.end(), [&](std::string_view text) {
    return message.find(text) != std::string_view::npos;
  });
}

void record_setup_completed() {
  // A null pointer means the app data cell was never set. Setup is then not recorded, and the
  // failure is only logged.
  const auto* dir = APP_DATA_DIR().get();
  if (dir == nullptr) {
    CORVANE_ERROR(kTarget, "Cannot write studio state: APP_DATA_DIR not initialized");
    return;
  }
  if (auto written = write_studio_state(*dir); written) {
    CORVANE_DEBUG(kTarget, "Successfully wrote studio state");
  } else {
    CORVANE_ERROR(kTarget, "Failed to write studio state: ", written.error());
  }
}

}  // namespace

std::optional<StartupStep> startup_step_for(std::string_view message) {
  for (const auto& test : step_tests()) {
    for (const auto& alternative : test.alternatives) {
      if (contains_all(message, alternative)) return test.step;
    }
  }
  return std::nullopt;
}

void watch_startup_step(std::string_view message) {
  const auto step = startup_step_for(message);
  if (!step) return;
  // Both the cell's pointer and the value it points to must test true before the handle is
  // dereferenced twice.
  if (const auto* handle = APP_HANDLE().get(); handle && *handle) {
    emit_app_event(**handle, kStepCompleteEvent, label(*step));
  }
  // Recording happens even when no event could be sent, so the studio state is written with no
  // front end attached.
  if (*step == StartupStep::BackendReady) record_setup_completed();
}

void show_log_message(std::string_view message) {
  watch_startup_step(message);
  if (const auto* handle = APP_HANDLE().get(); handle && *handle) emit_log_line(**handle, message);
}

}  // namespace velmora_studio_lib::startup
