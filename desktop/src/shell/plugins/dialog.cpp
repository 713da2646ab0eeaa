// The dialog plugin: native message, open and save dialogs.
#include "shell/plugins/plugins.hpp"

namespace velmora_studio_lib::shell::plugins::dialog {

std::unique_ptr<Plugin> init() {
  return std::make_unique<UnavailablePlugin>(
      "dialog", std::initializer_list<std::string_view>{"ask", "confirm", "message", "open", "save"});
}

}  // namespace velmora_studio_lib::shell::plugins::dialog
