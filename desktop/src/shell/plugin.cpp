#include "shell/plugin.hpp"

namespace velmora_studio_lib::shell {

std::string not_available_message(std::string_view key) {
  return std::string(key) + " is not available in this build";
}

}  // namespace velmora_studio_lib::shell
