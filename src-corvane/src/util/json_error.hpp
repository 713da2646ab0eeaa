#pragma once
// The JSON library's error messages as the backend reports them.

#include <string>
#include <string_view>

namespace corvane::util {

// `message` without the library's leading "[json.exception.<kind>.<n>] "
// tag; any other message unchanged.
std::string without_json_exception_tag(std::string_view message);

}  // namespace corvane::util
