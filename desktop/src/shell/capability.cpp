#include "shell/capability.hpp"

#include <array>
#include <string_view>

namespace velmora_studio_lib::shell {
namespace {

struct PluginCommands {
  std::string_view plugin;
  std::vector<std::string_view> commands;
};

// The granted commands by plugin. Those of app, event, image, menu, path,
// resources, tray, webview and window belong to the shell's own namespaces;
// log and process have no command behind them in this application.
const std::vector<PluginCommands>& granted_commands() {
  static const std::vector<PluginCommands> commands = {
      {"app",
       {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "version",
        "shell_version"}},
      {"clipboard-manager", {"write_text"}},
      {"deep-link", {"get_current"}},
      {"dialog", {"ask", "confirm", "message", "open", "save"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}},
      {"fs", {"open", "read_file", "write", "write_file"}},
      {"http", {"fetch", "fetch_cancel", "fetch_cancel_body", "fetch_read_body", "fetch_send"}},
      {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
      {"log", {"log"}},
      {"menu",
       {"append",
        "create_default",
        "get",
        "insert",
        "is_checked",
        "is_enabled",
        "items",
        "new",
        "popup",
        "prepend",
        "remove",
        "remove_at",
        "set_accelerator",
        "set_as_app_menu",
        "set_as_help_menu_for_nsapp",
        "set_as_window_menu",
        "set_as_windows_menu_for_nsapp",
        "set_checked",
        "set_enabled",
        "set_icon",
        "set_text",
        "text"}},
      {"oauth", {"cancel", "start"}},
      {"opener", {"open_path", "open_url", "reveal_item_in_dir"}},
      {"path",
       {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
        "resolve_directory"}},
      {"process", {"restart"}},
      {"resources", {"close"}},
      {"shell", {"open"}},
      {"tray",
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu",
        "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
      {"updater", {"check", "download", "download_and_install", "install"}},
      {"webview",
       {"get_all_webviews", "internal_toggle_devtools", "set_webview_zoom", "webview_position",
        "webview_size"}},
      {"window",
       {"available_monitors",
        "current_monitor",
        "cursor_position",
        "get_all_windows",
        "inner_position",
        "inner_size",
        "internal_toggle_maximize",
        "is_always_on_top",
        "is_closable",
        "is_decorated",
        "is_enabled",
        "is_focused",
        "is_fullscreen",
        "is_maximizable",
        "is_maximized",
        "is_minimizable",
        "is_minimized",
        "is_resizable",
        "is_visible",
        "monitor_from_point",
        "outer_position",
        "outer_size",
        "primary_monitor",
        "scale_factor",
        "set_title",
        "theme",
        "title"}},
  };
  return commands;
}

struct ScopedCommand {
  std::string_view key;
  uint64_t scope_id;
};

// reveal_item_in_dir shares open_path's scope: it, too, hands a path to a
// program of the desktop.
constexpr std::array<ScopedCommand, 11> kScopedCommands = {{
    {"plugin:fs|read_file", 1},
    {"plugin:fs|open", 2},
    {"plugin:fs|write", 2},
    {"plugin:fs|write_file", 2},
    {"plugin:opener|open_path", 3},
    {"plugin:opener|reveal_item_in_dir", 3},
    {"plugin:http|fetch", 4},
    {"plugin:http|fetch_cancel", 5},
    {"plugin:http|fetch_send", 6},
    {"plugin:http|fetch_read_body", 7},
    {"plugin:http|fetch_cancel_body", 8},
}};

Json path_entry(std::string_view pattern) { return Json{{"path", pattern}}; }
Json url_entry(std::string_view pattern) { return Json{{"url", pattern}}; }

std::vector<Json> user_trees() {
  return {path_entry("$HOME/**"), path_entry("$DOCUMENT/**"), path_entry("$DOWNLOAD/**"),
          path_entry("$DESKTOP/**")};
}

}  // namespace

Capability main_window_capability(const std::string& identity_api_host) {
  Capability capability;
  auto scope_of = [](std::string_view key) -> std::optional<uint64_t> {
    for (const auto& scoped : kScopedCommands) {
      if (scoped.key == key) return scoped.scope_id;
    }
    return std::nullopt;
  };
  for (const auto& [plugin, commands] : granted_commands()) {
    for (std::string_view command : commands) {
      std::string key = "plugin:" + std::string(plugin) + "|" + std::string(command);
      CommandGrant grant{ExecutionContext::Local, {"main"}, {}, scope_of(key)};
      auto& grants = capability.allowed[key];
      grants.push_back(grant);
      // The dialog permissions that were resolved into this grant name open
      // and save twice; the copies are kept as the grant lists them.
      if (key == "plugin:dialog|open" || key == "plugin:dialog|save") grants.push_back(grant);
    }
  }

  // A host is reached over HTTPS; a whole origin as it says (the test
  // build's identity provider is a loopback fake without TLS).
  const std::string origin = identity_api_host.find("://") == std::string::npos
                                 ? "https://" + identity_api_host
                                 : identity_api_host;
  const std::string user_management = origin + "/user_management/*";
  capability.command_scopes[1] = {{path_entry("*")}, {}};
  capability.command_scopes[2] = {user_trees(), {}};
  std::vector<Json> open_path = {path_entry("$APPLOG/Velmora Studio.log")};
  for (auto& entry : user_trees()) open_path.push_back(std::move(entry));
  capability.command_scopes[3] = {open_path, {}};
  for (uint64_t id = 4; id <= 8; ++id) capability.command_scopes[id] = {{url_entry(user_management)}, {}};

  capability.global_scopes["opener"] = {
      {url_entry("mailto:*"), url_entry("tel:*"), url_entry("http://*"), url_entry("https://*")}, {}};
  return capability;
}

}  // namespace velmora_studio_lib::shell
