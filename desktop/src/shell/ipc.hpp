#pragma once
// The native end of the bridge: a page's request decoded, checked and
// routed (the shell's own commands, the plugins, the application's
// commands), and the reply the page's bridge expects.
//
// A request is the JSON text {"id", "cmd", "args" | "binary", "headers"?};
// "binary" carries a raw body in Base64. A reply is {"id", "ok": true,
// "value" | "binary"} or {"id", "ok": false, "error"}.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/shell.hpp"
#include "shell/context.hpp"
#include "shell/events.hpp"
#include "shell/permission.hpp"
#include "shell/plugin.hpp"
#include "shell/scope.hpp"
#include "util/result.hpp"

namespace velmora_studio_lib::shell {

struct BridgeRequest {
  uint64_t id = 0;
  std::string command;
  Json arguments = Json::object();
  std::map<std::string, std::string> headers;
};

// Why a request text was refused, with its id when the text has one, so
// that the page's promise of that id is rejected rather than left waiting.
struct RefusedRequest {
  std::optional<uint64_t> id;
  std::string message;
};

// Refuses, among others, a text nested deeper than the JSON limit the
// backend sets for outside JSON: copying or printing such a value recurses
// once per level, so it is refused before anything walks it.
corvane::Result<BridgeRequest, RefusedRequest> decode_request(std::string_view text);

// "window|set_title" takes at most this many characters; X refuses a much
// longer window name by ending the connection, and with it the application.
inline constexpr size_t kMaxTitleCharacters = 4096;

// The first `max_characters` characters of UTF-8 text, never cutting one.
std::string cut_utf8(std::string_view text, size_t max_characters);

// A reply of the given request id; binary values travel as Base64.
std::string encode_reply(std::optional<uint64_t> id, bool ok, const Json& value);

// What the shell's own commands act on; the window shell realises it.
class ShellControl {
 public:
  virtual ~ShellControl() = default;
  virtual corvane::Result<void, std::string> set_title(const std::string& window,
                                                       const std::string& title) = 0;
  virtual corvane::Result<void, std::string> set_zoom(const std::string& webview, double factor) = 0;
  virtual EventHub& events() = 0;
  virtual BaseDirectories base_directories() = 0;
};

using InvokeHandler = std::function<bool(Invoke)>;

// Routes checked calls; main thread only. Plugin commands need a grant of
// the permission set for the caller; the application's commands need a
// page of the application's own origin.
class Router {
 public:
  Router(const Context& context, std::vector<std::unique_ptr<Plugin>>& plugins, InvokeHandler app_commands,
         ShellControl& control);

  void dispatch(const Caller& caller, Invoke invoke);

 private:
  bool run_builtin(const Caller& caller, const PluginCommand& command, Invoke& invoke);

  const Context& context_;
  std::vector<std::unique_ptr<Plugin>>& plugins_;
  InvokeHandler app_commands_;
  ShellControl& control_;
};

// "Command <name> not found".
std::string not_found_message(std::string_view command);

}  // namespace velmora_studio_lib::shell
