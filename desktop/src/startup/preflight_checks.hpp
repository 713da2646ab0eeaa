#pragma once
// Checks of the installation and the machine before use, and the studio
// state file that records a completed setup.

#include <chrono>
#include <filesystem>
#include <string>

#include "util/result.hpp"

namespace velmora_studio_lib::startup {

inline constexpr const char* kStudioStateFile = ".studio";

// RFC 3339 in UTC: date, "T", time, a fraction of 3, 6 or 9 digits as
// needed (none when zero), "+00:00".
std::string rfc3339_utc(std::chrono::system_clock::time_point time);

// Replaces "<app_data_dir>/.studio" with {"version", "setup_completed": true,
// "last_startup"}, pretty-printed; the error text when it cannot.
corvane::Result<void, std::string> write_studio_state(
    const std::filesystem::path& app_data_dir,
    std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

}  // namespace velmora_studio_lib::startup
