#include "startup/update_check.hpp"

#include <condition_variable>
#include <mutex>
#include <thread>

#include "app/events/app_events.hpp"
#include "core/cells.hpp"
#include "startup/startup_step.hpp"
#include "util/logging.hpp"

namespace velmora_studio_lib::startup {
namespace {

constexpr const char* kTarget = "velmora_studio_lib";

using CheckResult = corvane::Result<std::optional<AvailableUpdate>, std::string>;

corvane::Result<std::shared_ptr<Updater>, UpdaterUnavailable> no_updater() {
  return corvane::err(UpdaterUnavailable{true, "EmptyEndpoints"});
}

Guarded<UpdaterFactory>& factory_cell() {
  static auto* const cell = new Guarded<UpdaterFactory>(UpdaterFactory(no_updater));
  return *cell;
}

// The check's answer, shared with the thread that runs it: the thread may
// outlive an abandoned wait.
struct PendingCheck {
  std::mutex mutex;
  std::condition_variable done;
  std::optional<CheckResult> result;
};

// The check's result, or none when it did not answer within `limit`.
std::optional<CheckResult> check_within(const std::shared_ptr<Updater>& updater, std::chrono::milliseconds limit) {
  auto pending = std::make_shared<PendingCheck>();
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::thread([updater, pending] {
    CheckResult result = updater->check();
    std::lock_guard lock(pending->mutex);
    pending->result.emplace(std::move(result));
    pending->done.notify_all();
  }).detach();
  std::unique_lock lock(pending->mutex);
  pending->done.wait_until(lock, deadline, [&] { return pending->result.has_value(); });
  return std::move(pending->result);
}

}  // namespace

void set_updater_factory(UpdaterFactory factory) { factory_cell().set(std::move(factory)); }
UpdaterFactory updater_factory() { return factory_cell().get(); }

UpdateOutcome check_for_updates(shell::AppHandle& app, const UpdaterFactory& factory, const UpdateTimings& timings) {
  auto built = factory();
  if (!built) {
    if (built.error().no_endpoints) {
      CORVANE_DEBUG(kTarget, "No update endpoints provided, skipping update check.");
    } else {
      CORVANE_DEBUG(kTarget, "Failed to get updater: ", built.error().debug_text);
    }
    return UpdateOutcome::Skipped;
  }
  std::shared_ptr<Updater> updater = std::move(built).value();

  auto checked = check_within(updater, timings.check_limit);
  if (!checked) {
    CORVANE_DEBUG(kTarget, "Updater check timed out after ", timings.check_limit.count() / 1000.0, " seconds");
    return UpdateOutcome::TimedOut;
  }
  if (!*checked) {
    CORVANE_DEBUG(kTarget, "Updater check failed: ", checked->error());
    return UpdateOutcome::CheckFailed;
  }
  if (!checked->value()) {
    CORVANE_DEBUG(kTarget, "No update available.");
    return UpdateOutcome::NoUpdate;
  }

  emit_app_event(app, kStepCompleteEvent, label(StartupStep::DownloadingUpdate));
  if (auto installed = updater->download_and_install(*checked->value()); !installed) {
    CORVANE_DEBUG(kTarget, "Update download/install failed; continuing without restart: ", installed.error());
    return UpdateOutcome::InstallFailed;
  }
  emit_app_event(app, kStepCompleteEvent, label(StartupStep::UpdateInstalled));
  std::this_thread::sleep_for(timings.restart_pause);
  updater->restart();
  return UpdateOutcome::Restarting;
}

}  // namespace velmora_studio_lib::startup
