// The updater plugin: checks for, downloads and installs signed updates.
#include "shell/plugins/plugins.hpp"

namespace velmora_studio_lib::shell::plugins::updater {

std::unique_ptr<Plugin> init() {
  return std::make_unique<UnavailablePlugin>(
      "updater",
      std::initializer_list<std::string_view>{"check", "download", "download_and_install", "install"});
}

}  // namespace velmora_studio_lib::shell::plugins::updater
