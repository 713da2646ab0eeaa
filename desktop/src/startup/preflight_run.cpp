/*
 * Runs the system checks in a fixed order, announcing each as start-up steps and logging failures
 * without blocking on them. SentSteps sends every step and keeps the text of each one that was
 * sent. When any check fails, a summary is sent and the run pauses until the front end
 * acknowledges, publishing the kept texts in PREFLIGHT_PAUSE meanwhile. A step that cannot be
 * sent, or a start-up found failed before a check, ends the run with kStartupFailed.
 */
#include "startup/preflight_run.hpp"

#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include "app/events/app_events.hpp"
#include "core/cells.hpp"
#include "startup/startup_step.hpp"
#include "telemetry/amplitude.hpp"
#include "util/logging.hpp"
#include "util/text.hpp"

namespace velmora_studio_lib::startup {
namespace {

namespace fs = std::filesystem;

constexpr const char* kTarget = "velmora_studio_lib";
constexpr std::string_view kRule = "========================";
constexpr std::string_view kPassMark = ": \u2713 ";
constexpr std::string_view kFailMark = ": \u2717 ";

// How one check is announced and reported.
struct Report {
  // Steps sent before and after the check; the file host check has neither and reports only its
  // failure, under the shared network failure step.
  std::optional<StartupStep> before;
  std::string log_prefix;  // "Checking disk space"
  std::optional<StartupStep> on_pass;
  StartupStep on_failure;
  std::function<PreflightCheckResult()> run;
};

// The checks end with the start-up: none runs, and none reports, after it
// has failed.
constexpr const char* kStartupFailed = "The start-up has failed; the system checks end";

// The step texts of this run, as sent: what a page loaded during the pause
// is given to show the checks again.
class SentSteps {
 public:
  explicit SentSteps(shell::AppHandle& app) : app_(app) {}
  // Each method returns whether the step was sent; only sent texts are kept, so the list matches
  // what the front end received.
  bool step(StartupStep step) { return keep(std::string(label(step)), emit_step(app_, step)); }
  bool failure(StartupStep step, std::string_view detail) {
    // The kept text is "<label>: <detail>", the same detail the failure step carries.
    return keep(std::string(label(step)) + ": " + std::string(detail), emit_step_failure(app_, step, detail));
  }
  const std::vector<std::string>& texts() const { return texts_; }

 private:
  bool keep(std::string text, bool sent) {
    if (sent) texts_.push_back(std::move(text));
    return sent;
  }
  shell::AppHandle& app_;
  std::vector<std::string> texts_;
};

bool acknowledged() {
  // An unset cell counts as not acknowledged.
  const auto* flag = PREFLIGHT_ACKNOWLEDGED().get();
  return flag != nullptr && flag->get();
}

// Sends the pause's step and waits for the acknowledgement; false when the
// step could not be sent because the start-up has failed.
bool pause_for_acknowledgement(SentSteps& sent, std::chrono::milliseconds poll) {
  // The pause step is still sent so the front end sees the state, but the run goes on at once.
  if (!FRONTEND_READY().is_set()) {
    // The front end sends the acknowledgement; one that never announced
    // itself cannot, and waiting would stop start-up for good.
    if (!sent.step(StartupStep::PreflightChecksFailed)) return false;
    CORVANE_DEBUG(kTarget, "Frontend never signalled it is ready; continuing without waiting for an "
                           "acknowledgement of the preflight failures");
    return true;
  }
  // Kept before the pause is announced: a page that sees the announcement
  // as the newest event then always finds the checks.
  std::vector<std::string> kept = sent.texts();
  // The pause's own label goes last, matching the step sent next.
  kept.emplace_back(label(StartupStep::PreflightChecksFailed));
  PREFLIGHT_PAUSE().set(std::move(kept));
  if (!sent.step(StartupStep::PreflightChecksFailed)) {
    // Cleared when the send fails, so no page is offered a pause that is not running.
    PREFLIGHT_PAUSE().set(std::nullopt);
    return false;
  }
  CORVANE_DEBUG(kTarget, "Waiting for user to acknowledge preflight failures...");
  // A start-up that fails meanwhile has nothing left to wait for.
  while (!acknowledged() && !startup_failed()) std::this_thread::sleep_for(poll);
  // Cleared on both ways out of the wait.
  PREFLIGHT_PAUSE().set(std::nullopt);
  if (!startup_failed()) CORVANE_DEBUG(kTarget, "User acknowledged preflight failures, continuing");
  return true;
}

}  // namespace

corvane::Result<void, std::string> run_preflight_checks(shell::AppHandle& app,
                                                        const startup::Installation& installation,
                                                        const PreflightSettings& settings) {
  CORVANE_DEBUG(kTarget, kRule);
  CORVANE_DEBUG(kTarget, "Running preflight checks in LOG-ONLY mode (non-blocking)");
  SentSteps sent(app);
  // Every send failure here and below means the start-up has failed, and each returns the same
  // kStartupFailed text.
  if (!sent.step(StartupStep::RunningSystemChecks)) return corvane::err(std::string(kStartupFailed));

  auto app_data = installation.app_data_dir();
  // The app data directory is required: the disk space, Python and uv checks all use it.
  if (!app_data) return corvane::err(std::string("Failed to resolve app data directory"));
  fs::path sidecar_dir;
  // When the executable's folder is unknown, "<resources>/sidecars" is used instead; the run stops
  // only when both fail.
  if (auto resolved = installation.sidecar_dir()) {
    sidecar_dir = *resolved;
    CORVANE_DEBUG(kTarget, "Resolved sidecar directory: ", corvane::text::quote(sidecar_dir.string()));
  } else {
    CORVANE_DEBUG(kTarget, "Failed to resolve sidecar directory using shell().sidecar() method: ", resolved.error());
    CORVANE_DEBUG(kTarget, "Falling back to resource_dir() + 'sidecars' method");
    auto resources = installation.resource_dir();
    if (!resources) return corvane::err(std::string("Failed to resolve resource directory"));
    sidecar_dir = *resources / "sidecars";
    CORVANE_DEBUG(kTarget, "Fallback sidecar directory: ", corvane::text::quote(sidecar_dir.string()));
  }

  const auto& checks = settings.checks;
  const fs::path data = *app_data;
  // Run in this order; the lambdas capture checks, data and sidecar_dir by reference, and all of
  // them live until the function returns.
  const std::vector<Report> reports = {
      {StartupStep::CheckingNetworkConnectivity, "Checking PyPI connectivity",
       StartupStep::NetworkConnectivityCheckPassed, StartupStep::NetworkConnectivityCheckFailed,
       [&] { return check_pypi_connectivity(checks); }},
      {std::nullopt, "Checking " + host_of(checks.file_host_url) + " connectivity", std::nullopt,
       StartupStep::NetworkConnectivityCheckFailed,
       [&] { return check_pythonhosted_connectivity(checks); }},
      {StartupStep::CheckingDiskSpace, "Checking disk space", StartupStep::DiskSpaceCheckPassed,
       StartupStep::DiskSpaceCheckFailed, [&] { return check_disk_space(data, checks); }},
      {StartupStep::CheckingOsCompatibility, "Checking operating system", StartupStep::OsCompatibilityCheckPassed,
       StartupStep::OsCompatibilityCheckFailed, [&] { return check_os_compatibility(checks); }},
      {StartupStep::CheckingPythonBinary, "Checking Python binary", StartupStep::PythonBinaryCheckPassed,
       StartupStep::PythonBinaryCheckFailed, [&] { return check_python_binary(data); }},
      {StartupStep::CheckingUvBinary, "Checking UV binary", StartupStep::UvBinaryCheckPassed,
       StartupStep::UvBinaryCheckFailed,
       [&] { return check_uv_binary(sidecar_dir, data, checks); }},
      {StartupStep::CheckingOpensslSupport, "Checking OpenSSL support", StartupStep::OpensslSupportCheckPassed,
       StartupStep::OpensslSupportCheckFailed, [] { return check_openssl_support(); }},
  };

  std::vector<std::string> failures;
  for (const auto& report : reports) {
    // Checked before each check, so a start-up that failed during the previous check stops the run
    // before the next one begins.
    if (startup_failed() || (report.before && !sent.step(*report.before))) {
      return corvane::err(std::string(kStartupFailed));
    }
    const PreflightCheckResult result = report.run();
    bool reported = true;
    if (result.passed()) {
      CORVANE_DEBUG(kTarget, report.log_prefix, kPassMark, result.message);
      if (report.on_pass) reported = sent.step(*report.on_pass);
    } else {
      CORVANE_DEBUG(kTarget, report.log_prefix, kFailMark, result.message);
      reported = sent.failure(report.on_failure, result.message);
      // Recorded as "<id>: <message>" for the summary.
      failures.push_back(result.id + ": " + result.message);
    }
    // A check that ran but whose result could not be sent still ends the run.
    if (!reported) return corvane::err(std::string(kStartupFailed));
  }

  if (failures.empty()) {
    if (!sent.step(StartupStep::SystemChecksComplete)) return corvane::err(std::string(kStartupFailed));
  } else {
    // Two failures give "System checks failed: <id>: <message>, <id>: <message>. The application
    // will continue, but you may experience issues."
    std::string summary = "System checks failed: ";
    for (size_t i = 0; i < failures.size(); ++i) {
      if (i) summary += ", ";
      summary += failures[i];
    }
    summary += ". The application will continue, but you may experience issues.";
    if (!sent.failure(StartupStep::SystemChecksFailed, summary) ||
        !pause_for_acknowledgement(sent, settings.acknowledgement_poll)) {
      return corvane::err(std::string(kStartupFailed));
    }
  }

  // Tracked with the completion label after failures too, once the pause has ended.
  amplitude::track_event(kPreflightCompleteEvent, label(StartupStep::SystemChecksComplete));
  CORVANE_DEBUG(kTarget, "Preflight checks completed");
  CORVANE_DEBUG(kTarget, kRule);
  return {};
}

}  // namespace velmora_studio_lib::startup
