// The fs plugin: file access within the path scopes of its grant.
#include "shell/plugins/plugins.hpp"

namespace velmora_studio_lib::shell::plugins::fs {

std::unique_ptr<Plugin> init() {
  return std::make_unique<UnavailablePlugin>(
      "fs", std::initializer_list<std::string_view>{"open", "read_file", "write", "write_file"});
}

}  // namespace velmora_studio_lib::shell::plugins::fs
