// The shell plugin: opens files and URLs with the system's programs.
#include "shell/plugins/plugins.hpp"

namespace velmora_studio_lib::shell::plugins::shell_access {

std::unique_ptr<Plugin> init() {
  return std::make_unique<UnavailablePlugin>("shell", std::initializer_list<std::string_view>{"open"});
}

}  // namespace velmora_studio_lib::shell::plugins::shell_access
