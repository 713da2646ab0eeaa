#pragma once
// Brings the framework packages that every environment declares (tessal,
// tessal-design-kit, tessal-embedded) to the versions this application pins.
// Only the declared list changes, through the backend, without a sync: the
// new pins take effect at the environment's next synchronisation.

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/shell.hpp"
#include "startup/installation.hpp"
#include "startup/project_backend.hpp"
#include "util/result.hpp"

namespace velmora_studio_lib::startup {

inline constexpr std::array<std::string_view, 3> TRACKED_PACKAGES = {"tessal", "tessal-design-kit",
                                                                     "tessal-embedded"};

// The requirement lines with every tracked package's line replaced by its
// pin where the two differ in any byte; none when no line changes. Lines are
// trimmed and empty ones dropped; nothing is added or reordered.
std::optional<std::vector<std::string>> repinned_lines(std::string_view dependencies,
                                                       const std::map<std::string, std::string>& pins);

// Every project (uploads) and internal environment (environments) that has
// a pyproject.toml. The error ends the run (app data unknown, a folder not
// listable); per-environment failures are only logged.
corvane::Result<void, std::string> migrate_tessal_packages(shell::AppHandle& app,
                                                           const startup::Installation& installation,
                                                           ProjectBackend& backend);

}  // namespace velmora_studio_lib::startup
