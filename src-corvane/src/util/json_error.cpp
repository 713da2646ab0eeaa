/*
 * Strips the JSON library's bracketed exception tag from its messages.
 */
#include "util/json_error.hpp"

namespace corvane::util {

std::string without_json_exception_tag(std::string_view message) {
  // Both the prefix and a "] " are required: "[json.exception.type_error.302] bad" becomes "bad".
  if (const auto close = message.find("] "); message.starts_with("[json.exception.") && close != std::string_view::npos) {
    message.remove_prefix(close + 2);
  }
  return std::string(message);
}

}  // namespace corvane::util
