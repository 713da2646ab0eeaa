// The oauth plugin: the loopback server that receives an OAuth redirect.
#include "shell/plugins/plugins.hpp"

namespace velmora_studio_lib::shell::plugins::oauth {

std::unique_ptr<Plugin> init() {
  return std::make_unique<UnavailablePlugin>("oauth",
                                             std::initializer_list<std::string_view>{"cancel", "start"});
}

}  // namespace velmora_studio_lib::shell::plugins::oauth
