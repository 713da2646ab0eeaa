/*
 * Runs the start-up update check and reacts to it. The remembered-version file is read first and
 * cleared once the running program reports that version. The updater comes from a factory held in
 * a process-wide guarded cell, and its check runs on a detached thread, bounded by the check
 * limit. A newer release that was not installed before is downloaded, installed and recorded, and
 * then the program restarts into it.
 */
#include "startup/update_check.hpp"

#include <condition_variable>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/events/app_events.hpp"
#include "core/cells.hpp"
#include "fs/private_files.hpp"
#include "fs/regular_file.hpp"
#include "startup/startup_step.hpp"
#include "util/logging.hpp"

namespace velmora_studio_lib::startup {
namespace {

constexpr const char* kTarget = "velmora_studio_lib";

using CheckResult = corvane::Result<std::optional<AvailableUpdate>, std::string>;

corvane::Result<std::shared_ptr<Updater>, UpdaterUnavailable> no_updater() {
  return corvane::err(UpdaterUnavailable{true, "EmptyEndpoints"});
}

// Allocated once and never deleted, so the cell stays usable even during static destruction; until
// set_updater_factory is called it holds no_updater.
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
  // Shared so that the state and the updater stay alive in the detached thread after a timed-out
  // caller has returned; a late result is stored there and then discarded.
  auto pending = std::make_shared<PendingCheck>();
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::thread([updater, pending, limit] {
    CheckResult result = updater->check(limit);
    std::lock_guard lock(pending->mutex);
    pending->result.emplace(std::move(result));
    pending->done.notify_all();
  }).detach();
  std::unique_lock lock(pending->mutex);
  // The predicate covers spurious wakeups and a result stored before the wait began; on timeout
  // `result` is still empty, so none is returned.
  pending->done.wait_until(lock, deadline, [&] { return pending->result.has_value(); });
  return std::move(pending->result);
}

std::optional<std::string> remembered_version(const std::filesystem::path& file) {
  if (file.empty()) return std::nullopt;
  auto text = corvane::files::read_regular_file(file.string(), kMaxUpdateMemoryBytes);
  if (!text.ok()) return std::nullopt;
  // Parsing without exceptions yields a discarded value on malformed JSON, which is not an object,
  // so a bad file remembers nothing.
  const auto json = nlohmann::json::parse(*text, nullptr, false);
  if (!json.is_object() || !json.contains("version") || !json["version"].is_string()) return std::nullopt;
  return json["version"].get<std::string>();
}

// Only this program writes the record: whole (a crash leaves the old one or
// the new), owner-only, in the data directory that the page cannot write.
void remember_version(const std::filesystem::path& file, const std::string& version) {
  if (file.empty()) return;
  const std::string target = file.string();
  // The record is one line, e.g. {"version":"1.4.0"} followed by a newline.
  auto written = corvane::files::replace_private_file(target, nlohmann::json{{"version", version}}.dump() + "\n");
  if (!written.ok()) {
    CORVANE_DEBUG(kTarget, "Could not remember the installed update in ", target, ": ", written.error().to_string());
  }
}

}  // namespace

void set_updater_factory(UpdaterFactory factory) { factory_cell().set(std::move(factory)); }
UpdaterFactory updater_factory() { return factory_cell().get(); }

UpdateOutcome check_for_updates(shell::AppHandle& app, const UpdaterFactory& factory, const UpdateTimings& timings,
                                const UpdateMemory& memory) {
  auto installed_before = remembered_version(memory.file);
  if (installed_before && *installed_before == memory.running_version) {
    // The update took; nothing to hold back any more.
    std::error_code ec;
    std::filesystem::remove(memory.file, ec);
    installed_before.reset();
  }
  // Any factory failure, including the default no-endpoint one, ends the check as Skipped.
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

  // Three layers: no value means timed out, an error means the check failed, and an empty inner
  // value means no update.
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

  const std::string version = checked->value()->version;
  // Example: remembered 1.4.0, running 1.3.0, offered 1.4.0 gives AlreadyInstalled; if 1.5.0 were
  // offered, it would be installed.
  if (installed_before && *installed_before == version) {
    CORVANE_WARN(kTarget, "Update ", version, " was installed before, but this program still reports version ",
                 memory.running_version, "; not installing it again");
    return UpdateOutcome::AlreadyInstalled;
  }

  emit_app_event(app, kStepCompleteEvent, label(StartupStep::DownloadingUpdate));
  if (auto installed = updater->download_and_install(*checked->value()); !installed) {
    CORVANE_DEBUG(kTarget, "Update download/install failed; continuing without restart: ", installed.error());
    return UpdateOutcome::InstallFailed;
  }
  // Recorded only after a successful install and before restarting, so the next start can compare
  // against it.
  remember_version(memory.file, version);
  emit_app_event(app, kStepCompleteEvent, label(StartupStep::UpdateInstalled));
  // Holds for restart_pause (2000 ms by default) after the "installed" step event, before restart
  // is called.
  std::this_thread::sleep_for(timings.restart_pause);
  updater->restart();
  // Reached only if restart() returns, as it may with an updater other than the production one.
  return UpdateOutcome::Restarting;
}

}  // namespace velmora_studio_lib::startup
