#pragma once
// The plugins with settings of their own beside the defaults the application
// uses: the HTTP client's trusted certificates, and the updater that the
// start-up check is given.

#include <memory>

#include "shell/plugin.hpp"
#include "shell/plugins/http/http_client.hpp"
#include "shell/plugins/updater/updater.hpp"
#include "startup/update_check.hpp"

namespace velmora_studio_lib::shell::plugins {

namespace http {
std::unique_ptr<Plugin> init(ClientSettings settings);
}

namespace updater {
// Start-up's updater for these settings: none (no endpoint configured, or
// settings that do not parse) until the settings allow one.
startup::UpdaterFactory startup_factory(UpdaterSettings settings);
}

}  // namespace velmora_studio_lib::shell::plugins
