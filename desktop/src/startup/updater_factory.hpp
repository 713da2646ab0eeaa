#pragma once
// Start-up's updater over the updater plugin's: built from the settings the
// plugin read from the application's configuration, so that the check at
// start uses the same endpoints and key as the front end's.

#include "shell/plugins/updater/updater.hpp"
#include "startup/update_check.hpp"

namespace velmora_studio_lib::startup {

// Start-up's updater for these settings: none (no endpoint configured, or
// settings that do not parse) until the settings allow one.
UpdaterFactory make_updater_factory(shell::plugins::updater::UpdaterSettings settings);

}  // namespace velmora_studio_lib::startup
