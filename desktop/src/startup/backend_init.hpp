#pragma once
// The last start-up step: the backend creates (or reuses) the internal
// environment "application_backend", which starts the application's Python
// service; its address is stored for the front end, which is then told that
// the backend is ready. One attempt, no retry.

#include <string_view>

#include "shell/shell.hpp"

namespace velmora_studio_lib::startup {

inline constexpr std::string_view kApplicationBackendEnv = "application_backend";
inline constexpr std::string_view kBackendInitializedEvent = "backend:initialized";
// The start-up step watcher turns this record into the last step and marks
// the setup as completed.
inline constexpr std::string_view kEnvironmentReady = "Environment initialization complete";

void initialize_backend(shell::AppHandle& app);

}  // namespace velmora_studio_lib::startup
