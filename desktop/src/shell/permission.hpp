#pragma once
// The check every plugin command passes before it runs: a grant must match
// the command key, the calling window's or web view's label and the kind of
// origin the page has. A matching grant hands the command its scopes.

#include <optional>
#include <string>
#include <string_view>

#include "shell/capability.hpp"
#include "util/result.hpp"

namespace velmora_studio_lib::shell {

struct Caller {
  std::string window;   // label of the calling window
  std::string webview;  // label of the calling web view
  ExecutionContext context = ExecutionContext::Local;
};

// What a granted command is handed: the lists of its own scope id (if any)
// and the global scope of its plugin (if any).
struct GrantedScopes {
  std::optional<ScopeLists> command;
  std::optional<ScopeLists> global;
};

// "Command <key> not allowed by ACL" when no grant matches or a denial does.
corvane::Result<GrantedScopes, std::string> authorize(const Capability& capability, std::string_view key,
                                                      const Caller& caller);

// The plugin name of "plugin:<plugin>|<command>" and its command; none for
// any other form.
struct PluginCommand {
  std::string plugin;
  std::string command;
};
std::optional<PluginCommand> parse_plugin_command(std::string_view key);

// Glob match of a whole text: "*" stands for any run of characters
// (separators included), "?" for one character, "\" makes the next
// character literal.
bool glob_match(std::string_view pattern, std::string_view text);

}  // namespace velmora_studio_lib::shell
