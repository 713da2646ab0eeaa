/*
 * Wraps the updater plugin's updater in start-up's Updater interface and supplies a factory that
 * builds one from settings captured by value. A check stores the release it found under a mutex.
 * download_and_install installs only that stored release, and only when its version matches the
 * one asked for, so a check must come before any install. A failed restart ends the process.
 */
#include "startup/updater_factory.hpp"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>

#include "util/logging.hpp"

namespace velmora_studio_lib::startup {
namespace {

namespace plugin_updater = shell::plugins::updater;

constexpr const char* kTarget = "velmora_studio_lib::shell::plugins::updater";

// Start-up's view of the updater: the release a check found is the one
// that gets installed.
class StartupUpdater final : public Updater {
 public:
  explicit StartupUpdater(plugin_updater::Updater updater) : updater_(std::move(updater)) {}

  corvane::Result<std::optional<AvailableUpdate>, std::string> check(std::chrono::milliseconds limit) override {
    auto found = updater_.check(limit);
    if (!found) return corvane::err(found.error().debug_text());
    std::lock_guard lock(mutex_);
    // Each check replaces the stored release, with none as well, so an install after a check that
    // found nothing is refused.
    found_ = *found;
    if (!found_) return std::optional<AvailableUpdate>();
    return std::optional<AvailableUpdate>(AvailableUpdate{found_->version});
  }

  corvane::Result<void, std::string> download_and_install(const AvailableUpdate& update) override {
    std::optional<plugin_updater::Update> release;
    {
      std::lock_guard lock(mutex_);
      // The release is copied under the lock and the lock is released, so the download runs
      // without holding the mutex against a concurrent check.
      release = found_;
    }
    if (!release || release->version != update.version) {
      return corvane::err("no release " + update.version + " was found by the check");
    }
    auto installed = updater_.download_and_install(*release);
    if (!installed) return corvane::err(installed.error().debug_text());
    return {};
  }

  void restart() override {
    // The lines below read failed.error() without testing it, so any return from restart is
    // handled as a failure.
    auto failed = updater_.restart();
    // The new release is installed but could not be started; this process
    // is the old one and should not go on as if nothing happened.
    CORVANE_ERROR(kTarget, "Restart after the update failed: ", failed.error().debug_text());
    std::fprintf(stderr, "The update is installed, but Velmora Studio could not restart: %s\n",
                 failed.error().message.c_str());
    std::fflush(nullptr);
    std::exit(1);
  }

 private:
  plugin_updater::Updater updater_;
  std::mutex mutex_;
  std::optional<plugin_updater::Update> found_;
};

}  // namespace

UpdaterFactory make_updater_factory(plugin_updater::UpdaterSettings settings) {
  return [settings]() -> corvane::Result<std::shared_ptr<Updater>, UpdaterUnavailable> {
    auto updater = plugin_updater::Updater::create(settings);
    if (!updater) {
      // EmptyEndpoints is singled out so the caller can tell a build with no endpoint from other
      // creation errors.
      const bool no_endpoints = updater.error().kind == plugin_updater::UpdaterErrorKind::EmptyEndpoints;
      return corvane::err(UpdaterUnavailable{no_endpoints, updater.error().debug_text()});
    }
    return std::shared_ptr<Updater>(std::make_shared<StartupUpdater>(std::move(*updater)));
  };
}

}  // namespace velmora_studio_lib::startup
