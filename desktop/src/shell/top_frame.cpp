#include "shell/top_frame.hpp"

#include <string_view>

#include <nlohmann/json.hpp>

namespace velmora_studio_lib::shell {
namespace {

// A content rule's URL filter is a regular expression: an origin's dots
// (and anything else special) stand for themselves.
std::string literal(std::string_view text) {
  std::string escaped;
  for (const char c : text) {
    if (std::string_view(".*+?^$[](){}|\\").find(c) != std::string_view::npos) escaped += '\\';
    escaped += c;
  }
  return escaped;
}

nlohmann::json top_frame_documents(const std::string& url_filter, const char* action) {
  return {{"trigger",
           {{"url-filter", url_filter}, {"resource-type", {"document"}}, {"load-context", {"top-frame"}}}},
          {"action", {{"type", action}}}};
}

}  // namespace

std::string top_frame_rules(const std::vector<std::string>& origins) {
  nlohmann::json rules = nlohmann::json::array();
  rules.push_back(top_frame_documents(".*", "block"));
  // Later rules win: each origin of ours is let through again. The slash
  // keeps "app://localhost.example/" and "app://localhost:8080/" out.
  for (const auto& origin : origins) {
    rules.push_back(top_frame_documents("^" + literal(origin) + "/", "ignore-previous-rules"));
  }
  return rules.dump();
}

}  // namespace velmora_studio_lib::shell
