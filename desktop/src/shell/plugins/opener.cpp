// The opener plugin: hands paths and URLs to their default applications.
#include "shell/plugins/plugins.hpp"

namespace velmora_studio_lib::shell::plugins::opener {

std::unique_ptr<Plugin> init() {
  return std::make_unique<UnavailablePlugin>(
      "opener", std::initializer_list<std::string_view>{"open_path", "open_url", "reveal_item_in_dir"});
}

}  // namespace velmora_studio_lib::shell::plugins::opener
