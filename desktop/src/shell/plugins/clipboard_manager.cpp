// The clipboard-manager plugin: writes text to the system clipboard.
#include "shell/plugins/plugins.hpp"

namespace velmora_studio_lib::shell::plugins::clipboard_manager {

std::unique_ptr<Plugin> init() {
  return std::make_unique<UnavailablePlugin>("clipboard-manager",
                                             std::initializer_list<std::string_view>{"write_text"});
}

}  // namespace velmora_studio_lib::shell::plugins::clipboard_manager
