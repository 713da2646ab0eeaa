/*
 * Turns a page's bridge text into a BridgeRequest, writes the reply text the page's bridge reads,
 * and routes checked calls to the shell's own commands, a plugin or the application's handler.
 * decode_request parses the text once and cuts off values that are too deep as they are read. Even
 * when it refuses a text, it still recovers a numeric id, so that id's promise can be rejected.
 * Router::dispatch sends any name that parse_plugin_command rejects to the application handler,
 * and only for Local callers. Plugin-style names must pass authorize before the built-in
 * namespaces, then the registered plugins, are matched by name. Router keeps references to the
 * context, the plugin list and the control, so these must outlive it.
 */
#include "shell/ipc.hpp"

#include <array>
#include <filesystem>

#include <glib.h>

#include "util/json_nesting.hpp"
#include "util/logging.hpp"

namespace velmora_studio_lib::shell {
namespace {

constexpr const char* kTarget = "velmora_studio_lib::shell::ipc";

// The namespaces whose commands the shell itself provides; the ones it does
// not implement answer "not found" like any unknown command.
constexpr std::array<std::string_view, 9> kBuiltinNamespaces = {
    "app", "event", "image", "menu", "path", "resources", "tray", "webview", "window"};

// The GLib buffer is copied into the string and freed here, so the result owns its own memory;
// binary reply values go out through this.
std::string base64_encode(const std::vector<uint8_t>& bytes) {
  gchar* encoded = g_base64_encode(bytes.data(), bytes.size());
  std::string out(encoded);
  g_free(encoded);
  return out;
}

// The byte count comes from the out parameter, not from the buffer, because decoded bytes may
// contain zeros and are not terminated.
std::vector<uint8_t> base64_decode(const std::string& text) {
  gsize size = 0;
  guchar* decoded = g_base64_decode(text.c_str(), &size);
  std::vector<uint8_t> out(decoded, decoded + size);
  g_free(decoded);
  return out;
}

// Parts are joined with filesystem's operator/=, so an absolute part drops everything before it:
// {"a", "/b", "c"} gives "/b/c". lexically_normal then folds "." and ".." without touching the
// disk: {"/home/u", "../x"} gives "/home/x".
std::string join_paths(const std::vector<std::string>& parts) {
  std::filesystem::path joined;
  for (const auto& part : parts) joined /= part;
  return joined.lexically_normal().string();
}

// Names are matched case-sensitively. An unknown name gives nullopt, which the caller reports
// apart from a known name whose directory is empty.
std::optional<std::string> base_directory(const BaseDirectories& dirs, std::string_view name) {
  if (name == "home") return dirs.home;
  if (name == "document") return dirs.document;
  if (name == "download") return dirs.download;
  if (name == "desktop") return dirs.desktop;
  if (name == "appLog") return dirs.app_log;
  if (name == "appData") return dirs.app_data;
  return std::nullopt;
}

}  // namespace

// The checks run in this order: parse, object with an unsigned id, depth, command, body, headers.
// The id check comes before the depth check, so even an over-deep request is refused with its id.
corvane::Result<BridgeRequest, RefusedRequest> decode_request(std::string_view text) {
  // Too deep a value is dropped while it is read (the reader keeps its own
  // stack, so it does not recurse); the id beside it survives for the reply.
  bool too_deep = false;
  // Returning false at the start of an object or array at the limit depth discards that subtree,
  // so no later copy or dump ever recurses through it.
  const Json::parser_callback_t cut_deep = [&too_deep](int depth, Json::parse_event_t event, Json&) {
    if (depth >= corvane::json_nesting::kMaxNesting &&
        (event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start)) {
      too_deep = true;
      return false;
    }
    return true;
  };
  // The false third argument makes a syntax error produce a discarded value instead of throwing.
  Json parsed = Json::parse(text, cut_deep, false);
  // The id is recovered only from an unsigned top-level "id". A negative or fractional id stays
  // empty, and the reply then carries a null id.
  const auto refuse = [&](std::string message) -> corvane::Result<BridgeRequest, RefusedRequest> {
    std::optional<uint64_t> id;
    if (parsed.is_object()) {
      auto found = parsed.find("id");
      if (found != parsed.end() && found->is_number_unsigned()) id = found->get<uint64_t>();
    }
    return corvane::err(RefusedRequest{id, std::move(message)});
  };
  if (parsed.is_discarded() || !parsed.is_object()) return refuse("malformed bridge request");
  auto id = parsed.find("id");
  if (id == parsed.end() || !id->is_number_unsigned()) return refuse("bridge request without id");
  if (too_deep) {
    return refuse("bridge request nested deeper than " + std::to_string(corvane::json_nesting::kMaxNesting) +
                  " levels");
  }
  BridgeRequest request;
  request.id = id->get<uint64_t>();
  auto cmd = parsed.find("cmd");
  // An empty "cmd" string counts as missing.
  if (cmd == parsed.end() || !cmd->is_string() || cmd->get<std::string>().empty()) {
    return refuse("bridge request without command");
  }
  request.command = cmd->get<std::string>();
  // "binary" wins when both "binary" and "args" are present. With neither, arguments keep their
  // default empty object.
  if (auto binary = parsed.find("binary"); binary != parsed.end()) {
    if (!binary->is_string()) return refuse("bridge request with a malformed body");
    request.arguments = Json::binary(base64_decode(binary->get<std::string>()));
  } else if (auto args = parsed.find("args"); args != parsed.end()) {
    request.arguments = std::move(*args);
  }
  // Every header value must be a string, or the whole request is refused, not just that header.
  if (auto headers = parsed.find("headers"); headers != parsed.end()) {
    if (!headers->is_object()) return refuse("bridge request with malformed headers");
    for (auto& [name, value] : headers->items()) {
      if (!value.is_string()) return refuse("bridge request with malformed headers");
      request.headers[name] = value.get<std::string>();
    }
  }
  return request;
}

// Only lead bytes are counted, and the text is cut just before the lead byte of character
// max_characters + 1. With "héllo" and max 2, 'h' and 'é' are counted, and at 'l' the count equals
// 2, so the result is "hé" (3 bytes). Max 0 gives an empty string, and a shorter text comes back
// whole.
std::string cut_utf8(std::string_view text, size_t max_characters) {
  size_t characters = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    // Continuation bytes (10xxxxxx) belong to the character before them.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (characters++ == max_characters) return std::string(text.substr(0, i));
  }
  return std::string(text);
}

// A refusal without an id sends "id": null. Binary travels as Base64 only on success; an error
// value is always placed under "error".
std::string encode_reply(std::optional<uint64_t> id, bool ok, const Json& value) {
  Json reply = Json::object();
  reply["id"] = id ? Json(*id) : Json(nullptr);
  reply["ok"] = ok;
  if (ok && value.is_binary()) {
    reply["binary"] = base64_encode(value.get_binary());
  } else {
    reply[ok ? "value" : "error"] = value;
  }
  // The dump is compact and not ASCII-escaped. The replace handler turns invalid UTF-8 in strings
  // into U+FFFD instead of throwing.
  return reply.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string not_found_message(std::string_view command) {
  return "Command " + std::string(command) + " not found";
}

Router::Router(const Context& context, std::vector<std::unique_ptr<Plugin>>& plugins,
               InvokeHandler app_commands, ShellControl& control)
    : context_(context), plugins_(plugins), app_commands_(std::move(app_commands)), control_(control) {}

void Router::dispatch(const Caller& caller, Invoke invoke) {
  // The responder is copied before invoke may be moved away, so a rejection is still possible
  // afterwards.
  auto responder = invoke.responder;
  auto plugin_command = parse_plugin_command(invoke.command);
  if (!plugin_command) {
    // A name that is not a plugin command is treated as an application command, which only a Local
    // caller may reach.
    if (caller.context != ExecutionContext::Local) {
      CORVANE_WARN(kTarget, "Refused command `", invoke.command, "` from a page of another origin");
      responder->reject("Command " + invoke.command + " not allowed from this origin");
      return;
    }
    // The name is copied because invoke is moved into the handler, and the not-found message still
    // needs it.
    const std::string command = invoke.command;
    // A missing handler and a handler that returns false both answer "not found".
    if (!app_commands_ || !app_commands_(std::move(invoke))) responder->reject(not_found_message(command));
    return;
  }

  // authorize yields either the caller's scopes for this command or the refusal text sent back to
  // the page.
  auto scopes = authorize(context_.capability, invoke.command, caller);
  if (!scopes) {
    CORVANE_DEBUG(kTarget, "Refused command `", invoke.command, "` for window `", caller.window,
                  "`: ", scopes.error());
    responder->reject(scopes.error());
    return;
  }
  // A built-in namespace never falls through to a plugin of the same name. An unimplemented
  // command inside it answers "not found".
  for (auto name : kBuiltinNamespaces) {
    if (plugin_command->plugin != name) continue;
    if (!run_builtin(caller, *plugin_command, invoke)) responder->reject(not_found_message(invoke.command));
    return;
  }
  for (auto& plugin : plugins_) {
    if (plugin->name() != plugin_command->plugin) continue;
    const std::string command = invoke.command;
    // The granted scopes move into the call, so the plugin sees only what authorize allowed this
    // caller.
    if (!plugin->handle(PluginCall{plugin_command->command, std::move(invoke), std::move(*scopes)})) {
      responder->reject(not_found_message(command));
    }
    return;
  }
  responder->reject(not_found_message(invoke.command));
}

bool Router::run_builtin(const Caller& caller, const PluginCommand& command, Invoke& invoke) {
  using Answer = corvane::Result<Json, std::string>;
  // Commands are matched on "plugin|command", for example "window|set_title".
  const std::string key = command.plugin + "|" + command.command;
  // done turns a void result into null on success, or into its error text.
  auto done = [](corvane::Result<void, std::string> result) -> Answer {
    if (!result) return corvane::err(std::move(result).error());
    return Json(nullptr);
  };

  // answer stays empty for an unknown key, which makes the function return false without
  // answering.
  std::optional<Answer> answer;
  if (key == "app|version") {
    // The configured version takes precedence over the package version.
    answer = Json(context_.config.version.value_or(context_.package_info.version.text()));
  } else if (key == "event|listen" || key == "event|unlisten") {
    answer = [&]() -> Answer {
      auto event = string_argument(invoke, "event");
      if (!event) return corvane::err(event.error());
      if (!valid_event_name(*event)) return corvane::err(invalid_event_message(*event));
      // A listen call reads "handler" and answers with it; an unlisten call reads "eventId" and
      // answers null.
      const bool listening = key == "event|listen";
      auto handler = unsigned_argument(invoke, listening ? "handler" : "eventId");
      if (!handler) return corvane::err(handler.error());
      if (!listening) {
        control_.events().unlisten(caller.webview, *event, *handler);
        return Json(nullptr);
      }
      control_.events().listen(caller.webview, *event, *handler);
      return Json(*handler);
    }();
  } else if (key == "path|join") {
    answer = [&]() -> Answer {
      auto paths = required_argument(invoke, "paths");
      if (!paths) return corvane::err(paths.error());
      std::vector<std::string> parts;
      // A non-array is iterated as an empty array, so the check below still reports it with the
      // argument error.
      for (const auto& part : (*paths)->is_array() ? **paths : Json::array()) {
        if (part.is_string()) parts.push_back(part.get<std::string>());
      }
      // A non-string entry makes the counts differ: ["a", 1] yields 1 part of 2 and is refused.
      if (!(*paths)->is_array() || parts.size() != (*paths)->size()) {
        return corvane::err(argument_error(invoke, "paths", "expected a list of texts"));
      }
      return Json(join_paths(parts));
    }();
  } else if (key == "path|resolve_directory") {
    answer = [&]() -> Answer {
      auto name = string_argument(invoke, "directory");
      if (!name) return corvane::err(name.error());
      auto dir = base_directory(control_.base_directories(), *name);
      if (!dir) return corvane::err(argument_error(invoke, "directory", "unknown directory " + *name));
      // The name is known, but this machine gave no directory for it.
      if (dir->empty()) return corvane::err("the " + *name + " directory is not known");
      std::vector<std::string> parts = {*dir};
      // "path" is optional, and a non-string value is ignored rather than refused.
      auto path = invoke.arguments.is_object() ? invoke.arguments.find("path") : invoke.arguments.end();
      if (path != invoke.arguments.end() && path->is_string()) parts.push_back(path->get<std::string>());
      return Json(join_paths(parts));
    }();
  } else if (key == "webview|set_webview_zoom") {
    answer = [&]() -> Answer {
      auto factor = number_argument(invoke, "value");
      if (!factor) return corvane::err(factor.error());
      // Written as !(x > 0) so that NaN is refused along with zero and negatives.
      if (!(*factor > 0)) return corvane::err(argument_error(invoke, "value", "must be above 0"));
      return done(control_.set_zoom(caller.webview, *factor));
    }();
  } else if (key == "window|set_title") {
    answer = [&]() -> Answer {
      auto title = string_argument(invoke, "value");
      if (!title) return corvane::err(title.error());
      return done(control_.set_title(caller.window, cut_utf8(*title, kMaxTitleCharacters)));
    }();
  }
  // false means no built-in command matched, so dispatch answers "not found".
  if (!answer) return false;
  if (*answer) {
    invoke.responder->resolve(std::move(**answer));
  } else {
    invoke.responder->reject(answer->error());
  }
  return true;
}

}  // namespace velmora_studio_lib::shell
