#pragma once
// The platform's path-join rule for texts: one "/" between the parts.

#include <string>
#include <string_view>

namespace corvane::util {

// `base` + "/" + `name`; no "/" is added when `base` is empty or already ends
// with one.
std::string join_path(std::string_view base, std::string_view name);

}  // namespace corvane::util
