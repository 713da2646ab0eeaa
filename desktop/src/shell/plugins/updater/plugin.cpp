// The updater plugin: the front end's check for a newer signed release; it
// hands its settings to whoever installs at start (the application wires
// them to start-up).
#include "shell/plugins/updater/updater.hpp"

#include "shell/context.hpp"
#include "shell/plugins/command_plugin.hpp"
#include "shell/plugins/plugin_settings.hpp"
#include "shell/plugins/plugins.hpp"

namespace velmora_studio_lib::shell::plugins::updater {
namespace {

class UpdaterPlugin final : public CommandPlugin {
 public:
  explicit UpdaterPlugin(SettingsListener on_settings)
      : CommandPlugin("updater"), on_settings_(std::move(on_settings)) {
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
    if (on_settings_) on_settings_(settings_);
    return {};
  }

 private:
  SettingsListener on_settings_;
  UpdaterSettings settings_;
};

}  // namespace

std::unique_ptr<Plugin> init(SettingsListener on_settings) {
  return std::make_unique<UpdaterPlugin>(std::move(on_settings));
}

std::unique_ptr<Plugin> init() { return init(nullptr); }

}  // namespace velmora_studio_lib::shell::plugins::updater
