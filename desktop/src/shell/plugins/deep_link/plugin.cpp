// The deep-link plugin: URLs of the application's schemes that opened it,
// the desktop entry that makes the desktop send them, and the event for the
// URLs a later launch brings.
#include <filesystem>

#include "core/async_runtime.hpp"
#include "shell/context.hpp"
#include "shell/plugins/command_plugin.hpp"
#include "shell/plugins/deep_link/deep_links.hpp"
#include "shell/plugins/deep_link/registration.hpp"
#include "shell/plugins/plugins.hpp"
#include "shell/plugins/updater/restart.hpp"
#include "util/logging.hpp"

namespace velmora_studio_lib::shell::plugins::deep_link {
namespace {

constexpr const char* kTarget = "velmora_studio_lib::shell::plugins::deep_link";

class DeepLink final : public CommandPlugin {
 public:
  DeepLink() : CommandPlugin("deep-link") {
    command("get_current", [this](PluginCall& call) {
      auto current = links_ ? links_->current() : std::nullopt;
      answer(call, current ? Json(*current) : Json(nullptr));
    });
  }

  corvane::Result<void, std::string> initialize(const Context& context) override {
    auto config = context.config.plugins.find("deep-link");
    if (config != context.config.plugins.end()) schemes_ = schemes_from_config(nlohmann::json(*config));
    return {};
  }

  void attach(PluginHost& host) override {
    CommandPlugin::attach(host);
    links_ = std::make_unique<DeepLinks>(schemes_, updater::current_arguments(),
                                         [app = host.app()](const std::vector<std::string>& urls) {
                                           if (auto sent = app->emit(kNewUrlEvent, Json(urls)); !sent) {
                                             CORVANE_WARN(kTarget, "A deep link did not reach the page: ", sent.error());
                                           }
                                         });
    register_with_desktop();
  }

  void launched_again(const std::vector<std::string>& args, const std::string&) override {
    if (links_) links_->handle_launch(args);
  }

 private:
  // The desktop entry and xdg-mime take a moment; start-up does not wait.
  void register_with_desktop() const {
    std::error_code ec;
    Registration registration;
    registration.executable = std::filesystem::read_symlink("/proc/self/exe", ec);
    registration.schemes = schemes_;
    registration.applications_dir = default_applications_dir();
    if (ec || schemes_.empty()) return;
    async_runtime::shared().spawn([registration] {
      auto registered = register_schemes(registration);
      if (!registered) {
        CORVANE_WARN(kTarget, "Could not register the URL schemes with the desktop: ", registered.error());
      } else if (*registered) {
        CORVANE_INFO(kTarget, "Registered the URL schemes with the desktop");
      }
    });
  }

  std::vector<std::string> schemes_;
  std::unique_ptr<DeepLinks> links_;
};

}  // namespace

std::unique_ptr<Plugin> init() { return std::make_unique<DeepLink>(); }

}  // namespace velmora_studio_lib::shell::plugins::deep_link
