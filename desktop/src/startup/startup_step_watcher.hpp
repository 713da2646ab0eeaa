#pragma once
// The start-up step watcher of the file logger: known texts that the backend
// and the start-up code log become `backend:step-complete` events.

#include <optional>
#include <string_view>

#include "startup/startup_step.hpp"

namespace velmora_studio_lib::startup {

// The start-up step a message announces, by the first matching test.
std::optional<StartupStep> startup_step_for(std::string_view message);

// Sends the step of a known start-up text as `backend:step-complete` (when
// the application handle is set) and, for "Backend ready", writes the studio
// state into APP_DATA_DIR. Never fails.
void watch_startup_step(std::string_view message);

// The file logger's `show` hook: watches the message as above, then sends it
// as `backend:log-line` when the application handle is set.
void show_log_message(std::string_view message);

}  // namespace velmora_studio_lib::startup
