#include "shell.hpp"

namespace velmora_studio_lib::shell {

corvane::Result<std::string, std::string> string_argument(const Invoke& invoke,
                                                          std::string_view key) {
  const std::string prefix =
      "invalid args `" + std::string(key) + "` for command `" + invoke.command + "`: ";
  if (!invoke.arguments.is_object()) {
    return corvane::err(prefix + "command " + invoke.command + " missing required key " +
                        std::string(key));
  }
  auto found = invoke.arguments.find(std::string(key));
  if (found == invoke.arguments.end() || found->is_null()) {
    return corvane::err(prefix + "command " + invoke.command + " missing required key " +
                        std::string(key));
  }
  if (!found->is_string()) {
    return corvane::err(prefix + "invalid type: " + std::string(found->type_name()) +
                        ", expected a string");
  }
  return found->get<std::string>();
}

}  // namespace velmora_studio_lib::shell
