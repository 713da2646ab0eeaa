#include "shell/plugin.hpp"

#include <algorithm>

namespace velmora_studio_lib::shell {

UnavailablePlugin::UnavailablePlugin(std::string name, std::initializer_list<std::string_view> commands)
    : name_(std::move(name)), commands_(commands.begin(), commands.end()) {}

bool UnavailablePlugin::handle(PluginCall call) {
  if (std::find(commands_.begin(), commands_.end(), call.command) == commands_.end()) return false;
  call.invoke.responder->reject(not_available_message(call.invoke.command));
  return true;
}

std::string not_available_message(std::string_view key) {
  return std::string(key) + " is not available in this build";
}

}  // namespace velmora_studio_lib::shell
