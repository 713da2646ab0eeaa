#pragma once
// The two checks that stop start-up when the installation cannot work: an
// application run from a translocated (randomised, read-only) location, and
// companion programs missing from the sidecar directory. Each reports the
// problem itself (log, analytics event, app event) before it answers true.

#include <string_view>

#include "shell/shell.hpp"
#include "startup/installation.hpp"

namespace velmora_studio_lib::startup {

inline constexpr std::string_view kTranslocationMarker = "/AppTranslocation/";
inline constexpr std::string_view kTranslocationEvent = "backend:app-translocation-error";
inline constexpr std::string_view kInstallationIncompleteEvent = "backend:installation-incomplete";
inline constexpr std::string_view kTranslocationAnalyticsEvent = "app_translocation_detected";
inline constexpr std::string_view kSidecarsMissingAnalyticsEvent = "sidecars_missing_detected";
inline constexpr std::string_view kTranslocationMessage =
    "Velmora Studio must be installed in the Applications folder to run. Quit Velmora Studio, drag it to your "
    "Applications folder, and launch it from there.";
inline constexpr std::string_view kInstallationIncompleteMessage =
    "Velmora Studio installation is incomplete or corrupted. Please reinstall Velmora Studio by downloading a "
    "fresh copy and dragging it to your Applications folder.";

// True (start-up must stop) when the resource directory lies under a
// translocated path; an unknown resource directory passes.
bool check_app_translocation(shell::AppHandle& app, const startup::Installation& installation);

// True (start-up must stop) when `corvane` or `uv` is missing from the
// sidecar directory, or when that directory is unknown. Any kind of entry
// (links followed) counts as present.
bool check_sidecars(shell::AppHandle& app, const startup::Installation& installation);

}  // namespace velmora_studio_lib::startup
