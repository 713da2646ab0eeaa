#include "shell.hpp"

namespace velmora_studio_lib::shell {

namespace {

std::string argument_prefix(const Invoke& invoke, std::string_view key) {
  return "invalid args `" + std::string(key) + "` for command `" + invoke.command + "`: ";
}

corvane::Result<const Json*, std::string> present(const Invoke& invoke, std::string_view key) {
  if (invoke.arguments.is_object()) {
    auto found = invoke.arguments.find(std::string(key));
    if (found != invoke.arguments.end() && !found->is_null()) return &*found;
  }
  return corvane::err(argument_prefix(invoke, key) + "command " + invoke.command + " missing required key " +
                      std::string(key));
}

}  // namespace

Json optional_argument(const Invoke& invoke, std::string_view key) {
  auto found = present(invoke, key);
  return found ? **found : Json(nullptr);
}

corvane::Result<uint64_t, std::string> unsigned_argument(const Invoke& invoke, std::string_view key) {
  auto found = present(invoke, key);
  if (!found) return corvane::err(found.error());
  if (!(*found)->is_number_integer() || (*found)->get<int64_t>() < 0) {
    return corvane::err(argument_prefix(invoke, key) + "invalid type: " + std::string((*found)->type_name()) +
                        ", expected an unsigned integer");
  }
  return (*found)->get<uint64_t>();
}

corvane::Result<std::string, std::string> string_argument(const Invoke& invoke,
                                                          std::string_view key) {
  const std::string prefix = argument_prefix(invoke, key);
  auto found_value = present(invoke, key);
  if (!found_value) return corvane::err(found_value.error());
  const Json* found = *found_value;
  if (!found->is_string()) {
    return corvane::err(prefix + "invalid type: " + std::string(found->type_name()) +
                        ", expected a string");
  }
  return found->get<std::string>();
}

}  // namespace velmora_studio_lib::shell
