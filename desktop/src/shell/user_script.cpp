#include "shell/user_script.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

namespace velmora_studio_lib::shell {
namespace {

// The origin without its port; IPv6 hosts keep their brackets.
std::string without_port(const std::string& origin) {
  const auto scheme_end = origin.find("://");
  if (scheme_end == std::string::npos) return origin;
  const auto host_start = scheme_end + 3;
  const auto bracket = origin.find(']', host_start);
  const auto colon = origin.find(':', bracket == std::string::npos ? host_start : bracket);
  return colon == std::string::npos ? origin : origin.substr(0, colon);
}

}  // namespace

std::vector<std::string> user_script_patterns(const std::vector<std::string>& origins) {
  std::vector<std::string> patterns;
  for (const auto& origin : origins) {
    std::string pattern = without_port(origin) + "/*";
    if (std::find(patterns.begin(), patterns.end(), pattern) == patterns.end()) patterns.push_back(pattern);
  }
  return patterns;
}

std::string origin_guarded(std::string_view script, const std::vector<std::string>& origins) {
  // location.protocol ends with ":" and location.host carries a port that is
  // not the scheme's default, as the origins do.
  std::string guarded = "if (" + nlohmann::json(origins).dump() +
                        ".includes(location.protocol + \"//\" + location.host)) {\n";
  guarded += script;
  guarded += "\n}\n";
  return guarded;
}

std::vector<std::string> frame_agent_patterns() {
  return user_script_patterns({"http://127.0.0.1"});
}

}  // namespace velmora_studio_lib::shell
