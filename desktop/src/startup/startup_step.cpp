/*
 * Maps each start-up step to its label through a table indexed by the enum's value. It sends the
 * label, optionally followed by a failure detail, as the step-complete app event. The table must
 * keep exactly the enum's declaration order.
 */
#include "startup/startup_step.hpp"

#include <array>
#include <string>

#include "app/events/app_events.hpp"

namespace velmora_studio_lib::startup {
namespace {

// There is one label per enumerator, in declaration order. A new step needs its label inserted at
// the same position, or every later step would show its neighbour's label.
constexpr std::array<std::string_view, kStartupStepCount> kLabels = {
    "Checking for updates",
    "Downloading update",
    "Update installed. Restarting.",
    "Starting environment manager",
    "Initializing services",
    "Ensuring Python runtime",
    "Extracting Python runtime",
    "Python runtime ready",
    "Python install failed",
    "Fresh install",
    "Upgrade startup",
    "Subsequent startup",
    "Preflight checks failed",
    "Running system checks",
    "Checking network connectivity",
    "Network connectivity check passed",
    "Network connectivity check failed",
    "Checking disk space",
    "Disk space check passed",
    "Disk space check failed",
    "Checking OS compatibility",
    "OS compatibility check passed",
    "OS compatibility check failed",
    "Checking Python binary",
    "Python binary check passed",
    "Python binary check failed",
    "Checking UV binary",
    "UV binary check passed",
    "UV binary check failed",
    "Checking OpenSSL support",
    "OpenSSL support check passed",
    "OpenSSL support check failed",
    "System checks complete",
    "System checks failed",
    "Installing dependencies",
    "Downloading dependencies",
    "Starting backend",
    "Starting backend server",
    "Running database migrations",
    "Migrations complete",
    "Connecting to services",
    "Finalizing startup",
    "Backend ready",
};

// Ties kStartupStepCount to the last enumerator, so adding a step without raising the count fails
// to compile.
static_assert(static_cast<std::size_t>(StartupStep::BackendReady) + 1 == kStartupStepCount);

}  // namespace

// at() throws std::out_of_range for any value outside the table, such as an integer cast to the
// enum beyond its last member.
std::string_view label(StartupStep step) { return kLabels.at(static_cast<std::size_t>(step)); }

bool emit_step(shell::AppHandle& app, StartupStep step) { return emit_app_event(app, kStepCompleteEvent, label(step)); }

bool emit_step_failure(shell::AppHandle& app, StartupStep step, std::string_view detail) {
  // For example, DiskSpaceCheckFailed with detail "0.5 GB available" sends "Disk space check
  // failed: 0.5 GB available".
  std::string payload(label(step));
  payload += ": ";
  payload += detail;
  return emit_app_event(app, kStepCompleteEvent, payload);
}

}  // namespace velmora_studio_lib::startup
