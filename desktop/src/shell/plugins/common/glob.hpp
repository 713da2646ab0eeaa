#pragma once
// The wildcard patterns of the permission scopes.

#include <string_view>

namespace velmora_studio_lib::shell::plugins::common {

// URL patterns: "*" stands for any run of characters, "/" included.
bool match_url_pattern(std::string_view pattern, std::string_view text);

// Path patterns: "*" stands for any run of characters within one path
// component, "**" for any run across components; the pattern "*" alone
// stands for every path.
bool match_path_pattern(std::string_view pattern, std::string_view path);

}  // namespace velmora_studio_lib::shell::plugins::common
