#pragma once
// The permission grant of the window "main": which plugin commands its page
// may call and the scopes their arguments are checked against. The
// application's own commands are not listed; every page of the
// application's own origin may call them.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "shell/shell.hpp"

namespace velmora_studio_lib::shell {

// Where a page comes from: served by the application itself (the embedded
// front end, or the development server in a development build), or any
// other origin.
enum class ExecutionContext { Local, Remote };

struct CommandGrant {
  ExecutionContext context = ExecutionContext::Local;
  std::vector<std::string> windows;   // glob patterns of window labels
  std::vector<std::string> webviews;  // glob patterns of web-view labels
  std::optional<uint64_t> scope_id;
};

// Allow and deny entries, each a JSON object with one key ("path", "url").
struct ScopeLists {
  std::vector<Json> allow;
  std::vector<Json> deny;
};

struct Capability {
  // Command key "plugin:<plugin>|<command>" to its grants.
  std::map<std::string, std::vector<CommandGrant>> allowed;
  std::map<std::string, std::vector<CommandGrant>> denied;
  std::map<uint64_t, ScopeLists> command_scopes;
  // Plugin name to the scope every command of that plugin gets.
  std::map<std::string, ScopeLists> global_scopes;
};

// The main window's grant, with `identity_api_host` as the one host the
// HTTP plugin may reach (the identity provider's user-management API): a
// host name, reached over HTTPS, or a whole origin ("http://127.0.0.1:8080").
Capability main_window_capability(const std::string& identity_api_host);

}  // namespace velmora_studio_lib::shell
