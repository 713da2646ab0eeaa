#pragma once
// The plugins with settings of their own beside the defaults the application
// uses: the HTTP client's trusted certificates, and the updater's settings,
// which it hands on once it has read them so that start-up can install with
// the same endpoints and key.
//
// The settings types are only declared here, so that this header stays below
// the plugins' own folders; a caller includes the plugin's header for them.

#include <functional>
#include <memory>

#include "shell/plugin.hpp"

namespace velmora_studio_lib::shell::plugins {

namespace http {
struct ClientSettings;
std::unique_ptr<Plugin> init(ClientSettings settings);
}  // namespace http

namespace updater {
struct UpdaterSettings;
// Called while the application is built, once the plugin has read its
// settings from the application's configuration (before the setup hook).
using SettingsListener = std::function<void(const UpdaterSettings& settings)>;
std::unique_ptr<Plugin> init(SettingsListener on_settings);
}  // namespace updater

}  // namespace velmora_studio_lib::shell::plugins
