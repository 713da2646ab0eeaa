// The shell's argument helpers: one wording of the argument errors for the
// built-in commands and the plugins.
#include "shell/shell.hpp"

namespace velmora_studio_lib::shell {

std::string argument_error(const Invoke& invoke, std::string_view key, std::string_view detail) {
  return "invalid args `" + std::string(key) + "` for command `" + invoke.command + "`: " + std::string(detail);
}

corvane::Result<const Json*, std::string> required_argument(const Invoke& invoke, std::string_view key) {
  if (invoke.arguments.is_object()) {
    auto found = invoke.arguments.find(std::string(key));
    if (found != invoke.arguments.end() && !found->is_null()) return &*found;
  }
  return corvane::err(
      argument_error(invoke, key, "command " + invoke.command + " missing required key " + std::string(key)));
}

Json optional_argument(const Invoke& invoke, std::string_view key) {
  auto found = required_argument(invoke, key);
  return found ? **found : Json(nullptr);
}

corvane::Result<uint64_t, std::string> unsigned_argument(const Invoke& invoke, std::string_view key) {
  auto found = required_argument(invoke, key);
  if (!found) return corvane::err(found.error());
  if (!(*found)->is_number_integer() || (*found)->get<int64_t>() < 0) {
    return corvane::err(argument_error(invoke, key,
                                       "invalid type: " + std::string((*found)->type_name()) +
                                           ", expected an unsigned integer"));
  }
  return (*found)->get<uint64_t>();
}

corvane::Result<double, std::string> number_argument(const Invoke& invoke, std::string_view key) {
  auto found = required_argument(invoke, key);
  if (!found) return corvane::err(found.error());
  if (!(*found)->is_number()) {
    return corvane::err(argument_error(
        invoke, key, std::string("invalid type: ") + (*found)->type_name() + ", expected a number"));
  }
  return (*found)->get<double>();
}

corvane::Result<std::string, std::string> string_argument(const Invoke& invoke, std::string_view key) {
  auto found = required_argument(invoke, key);
  if (!found) return corvane::err(found.error());
  if (!(*found)->is_string()) {
    return corvane::err(argument_error(
        invoke, key, "invalid type: " + std::string((*found)->type_name()) + ", expected a string"));
  }
  return (*found)->get<std::string>();
}

}  // namespace velmora_studio_lib::shell
