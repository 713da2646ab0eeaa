// The updater plugin: the front end's check for a newer signed release, and
// the updater the start-up check downloads, verifies and installs with.
#include "shell/plugins/updater/updater.hpp"

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "shell/context.hpp"
#include "shell/plugins/command_plugin.hpp"
#include "shell/plugins/plugin_settings.hpp"
#include "shell/plugins/plugins.hpp"
#include "util/logging.hpp"

namespace velmora_studio_lib::shell::plugins::updater {
namespace {

constexpr const char* kTarget = "velmora_studio_lib::shell::plugins::updater";

// Start-up's view of the updater: the release a check found is the one
// that gets installed.
class StartupUpdater final : public startup::Updater {
 public:
  explicit StartupUpdater(updater::Updater updater) : updater_(std::move(updater)) {}

  corvane::Result<std::optional<startup::AvailableUpdate>, std::string> check(std::chrono::milliseconds limit) override {
    auto found = updater_.check(limit);
    if (!found) return corvane::err(found.error().debug_text());
    std::lock_guard lock(mutex_);
    found_ = *found;
    if (!found_) return std::optional<startup::AvailableUpdate>();
    return std::optional<startup::AvailableUpdate>(startup::AvailableUpdate{found_->version});
  }

  corvane::Result<void, std::string> download_and_install(const startup::AvailableUpdate& update) override {
    std::optional<Update> release;
    {
      std::lock_guard lock(mutex_);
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
  updater::Updater updater_;
  std::mutex mutex_;
  std::optional<Update> found_;
};

class UpdaterPlugin final : public CommandPlugin {
 public:
  UpdaterPlugin() : CommandPlugin("updater") {
    command("check", [this](PluginCall& call) {
      answer_off_main(call, [settings = settings_]() -> Answer {
        auto updater = Updater::create(settings);
        if (!updater) return corvane::err(updater.error().debug_text());
        auto found = updater->check();
        if (!found) return corvane::err(found.error().debug_text());
        return *found ? Json(update_record(**found)) : Json(nullptr);
      });
    });
    // The front end only checks; start-up installs.
    unavailable({"download", "download_and_install", "install"});
  }

  corvane::Result<void, std::string> initialize(const Context& context) override {
    auto config = context.config.plugins.find("updater");
    settings_ = UpdaterSettings::for_running_application(
        config != context.config.plugins.end() ? nlohmann::json(*config) : nlohmann::json::object(),
        context.config.version.value_or(context.package_info.version.text()));
    startup::set_updater_factory(startup_factory(settings_));
    return {};
  }

 private:
  UpdaterSettings settings_;
};

}  // namespace

startup::UpdaterFactory startup_factory(UpdaterSettings settings) {
  return [settings]() -> corvane::Result<std::shared_ptr<startup::Updater>, startup::UpdaterUnavailable> {
    auto updater = Updater::create(settings);
    if (!updater) {
      return corvane::err(startup::UpdaterUnavailable{updater.error().kind == UpdaterErrorKind::EmptyEndpoints,
                                                      updater.error().debug_text()});
    }
    return std::shared_ptr<startup::Updater>(std::make_shared<StartupUpdater>(std::move(*updater)));
  };
}

std::unique_ptr<Plugin> init() { return std::make_unique<UpdaterPlugin>(); }

}  // namespace velmora_studio_lib::shell::plugins::updater
