#pragma once
// The record the window shell starts from: everything about the application
// that is fixed when it is built (identity, the one window, security,
// bundle and plugin settings, the embedded front end and the main window's
// permission grant). Built once, never changed.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "shell/app_origin.hpp"
#include "shell/shell.hpp"
#include "shell/assets.hpp"
#include "shell/capability.hpp"

namespace velmora_studio_lib::shell {

struct Version {
  uint64_t major = 0;
  uint64_t minor = 0;
  uint64_t patch = 0;
  std::string text() const;
};

// "major.minor.patch" with plain decimal numbers; none otherwise.
std::optional<Version> parse_version(std::string_view text);

struct WindowConfig {
  std::string label;
  std::string start_page;  // a file of the embedded front end
  std::string title;
  double width = 0;
  double height = 0;
  bool create = true;
  bool visible = true;
  bool focus = true;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool decorations = true;
  bool drag_drop_enabled = true;
  bool center = false;
  bool fullscreen = false;
  bool maximized = false;
  bool always_on_top = false;
  bool zoom_hotkeys_enabled = false;
  bool devtools = false;
  // Driven by a WebDriver session (the test build's `--automation`): the
  // session gets this window's web view instead of a new one.
  bool automation = false;
};

struct SecurityConfig {
  // The policy every answer of the asset protocol carries.
  std::optional<std::string> csp;
  std::optional<std::string> dev_csp;
  // The live-support messenger's origin (empty: none) and the policy of the
  // pages served there.
  std::string messenger_origin;
  std::optional<std::string> messenger_csp;
};

struct BundleConfig {
  std::vector<std::string> icons;
  // Companion executables shipped beside the main one.
  std::vector<std::string> external_bins;
  std::string macos_minimum_system_version;
};

struct AppConfig {
  std::string product_name;
  std::string identifier;
  std::optional<std::string> version;  // unset: the package version
  std::optional<std::string> main_binary_name;
  std::vector<WindowConfig> windows;
  SecurityConfig security;
  std::string dev_url;
  std::string frontend_dist;
  BundleConfig bundle;
  // Plugin name to its settings; only "updater" and "deep-link".
  Json plugins = Json::object();
};

struct AppPackageInfo {
  std::string name;
  Version version;
  std::string authors;
  std::string description;
  std::string package_name;
};

inline constexpr int kIconSize = 32;
using IconPixels = std::array<uint8_t, kIconSize * kIconSize * 4>;  // RGBA, row by row

struct Context {
  AppConfig config;
  AppPackageInfo package_info;
  const IconPixels* default_window_icon = nullptr;
  FrontendAssetTable assets;
  Capability capability;
  // Whether the window loads the development server instead of the
  // embedded front end (a build setting).
  bool use_dev_server = false;
};

// The settings a build fixes (CMake cache values). build_settings() and
// messenger_build_settings() are compiled into each program
// (build_settings/shell_settings.cpp), not into this library.
struct BuildSettings {
  std::string identity_api_host;
  std::string update_manifest_url;
  std::string update_public_key;
  std::vector<std::string> connect_hosts;
  std::string help_widget_host;
  bool use_dev_server = false;
};
BuildSettings build_settings();

// The live-support messenger: a second host of the app's scheme for its
// page (empty: none), and the vendor's script that page loads.
struct MessengerSettings {
  std::string origin;
  std::string script_url;
};
MessengerSettings messenger_build_settings();

// The content security policy of the embedded pages: scripts from the
// application's own origin only, connections to loopback HTTP/WebSocket and
// the listed HTTPS hosts, frames from 127.0.0.1 and the help widget's host,
// inline styles allowed; also frames of the messenger's origin when set.
std::string content_security_policy(const std::vector<std::string>& connect_hosts,
                                    const std::string& help_widget_host,
                                    const std::string& messenger_origin = "");

// The application's context around `assets`. Throws only on a broken
// build setting (a version or URL that does not parse).
Context generate_context(FrontendAssetTable assets, const BuildSettings& settings = build_settings(),
                         const MessengerSettings& messenger = {});

// The origins the application's own pages come from: the app's scheme and,
// in a build whose window loads the development server, that server's.
std::vector<std::string> page_origins(const Context& context);

}  // namespace velmora_studio_lib::shell
