// The deep-link plugin: URLs of the application's schemes that opened it.
#include "shell/plugins/plugins.hpp"

namespace velmora_studio_lib::shell::plugins::deep_link {

std::unique_ptr<Plugin> init() {
  return std::make_unique<UnavailablePlugin>("deep-link",
                                             std::initializer_list<std::string_view>{"get_current"});
}

}  // namespace velmora_studio_lib::shell::plugins::deep_link
