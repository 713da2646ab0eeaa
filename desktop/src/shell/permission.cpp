#include "shell/permission.hpp"

#include <vector>

namespace velmora_studio_lib::shell {
namespace {

bool any_match(const std::vector<std::string>& patterns, std::string_view label) {
  for (const auto& pattern : patterns) {
    if (glob_match(pattern, label)) return true;
  }
  return false;
}

bool grant_matches(const CommandGrant& grant, const Caller& caller) {
  if (grant.context != caller.context) return false;
  return any_match(grant.windows, caller.window) || any_match(grant.webviews, caller.webview);
}

const CommandGrant* find_matching(const std::map<std::string, std::vector<CommandGrant>>& grants,
                                  std::string_view key, const Caller& caller) {
  auto found = grants.find(std::string(key));
  if (found == grants.end()) return nullptr;
  for (const auto& grant : found->second) {
    if (grant_matches(grant, caller)) return &grant;
  }
  return nullptr;
}

}  // namespace

bool glob_match(std::string_view pattern, std::string_view text) {
  // Iterative matcher with one backtrack point: the last "*" seen.
  size_t p = 0, t = 0;
  size_t star = std::string_view::npos, star_text = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      while (p < pattern.size() && pattern[p] == '*') ++p;
      star = p;
      star_text = t;
      continue;
    }
    if (p < pattern.size()) {
      bool escaped = pattern[p] == '\\' && p + 1 < pattern.size();
      char expected = escaped ? pattern[p + 1] : pattern[p];
      if ((!escaped && expected == '?') || expected == text[t]) {
        p += escaped ? 2 : 1;
        ++t;
        continue;
      }
    }
    if (star == std::string_view::npos) return false;
    p = star;
    t = ++star_text;
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

std::optional<PluginCommand> parse_plugin_command(std::string_view key) {
  constexpr std::string_view kPrefix = "plugin:";
  if (!key.starts_with(kPrefix)) return std::nullopt;
  key.remove_prefix(kPrefix.size());
  auto bar = key.find('|');
  if (bar == std::string_view::npos || bar == 0 || bar + 1 == key.size()) return std::nullopt;
  return PluginCommand{std::string(key.substr(0, bar)), std::string(key.substr(bar + 1))};
}

corvane::Result<GrantedScopes, std::string> authorize(const Capability& capability, std::string_view key,
                                                      const Caller& caller) {
  const std::string refusal = "Command " + std::string(key) + " not allowed by ACL";
  if (find_matching(capability.denied, key, caller)) return corvane::err(refusal);
  const CommandGrant* grant = find_matching(capability.allowed, key, caller);
  if (grant == nullptr) return corvane::err(refusal);

  GrantedScopes scopes;
  if (grant->scope_id) {
    auto scope = capability.command_scopes.find(*grant->scope_id);
    if (scope != capability.command_scopes.end()) scopes.command = scope->second;
  }
  if (auto parsed = parse_plugin_command(key)) {
    auto global = capability.global_scopes.find(parsed->plugin);
    if (global != capability.global_scopes.end()) scopes.global = global->second;
  }
  return scopes;
}

}  // namespace velmora_studio_lib::shell
