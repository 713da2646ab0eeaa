#pragma once
// The two checks that stop start-up when the installation cannot work: an
// application run from a translocated (randomised, read-only) location, and
// companions missing beside it (programs, the runtime archive, the
// service's wheel). Each reports the problem itself (log, analytics event,
// app event) before it answers true.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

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
inline constexpr std::string_view kInstallationIncompleteFirstSentence =
    "Velmora Studio installation is incomplete or corrupted.";
// Where a build from source learns what each companion is and where it
// comes from; the last line of the list of missing companions.
inline constexpr std::string_view kBuildFromSourcePointer =
    "See the README's section \"What you will see, and what a build from source lacks\".";
// The advice of a macOS bundle, which the user replaces as a whole.
inline constexpr std::string_view kInstallationIncompleteMessage =
    "Velmora Studio installation is incomplete or corrupted. Please reinstall Velmora Studio by downloading a "
    "fresh copy and dragging it to your Applications folder.";
// Name pattern of the application service's wheel in the resources folder.
inline constexpr std::string_view kServiceWheelPattern = "src_backend-*.whl";

// A companion the installation lacks: what it is and where it belongs.
struct MissingCompanion {
  std::string name;  // "uv", the archive's file name, the wheel's pattern
  std::string role;  // "the Python package manager", ...
  std::filesystem::path where;
};

// Every companion the application needs beside it and does not find, in a
// fixed order: `corvane` and `uv` in the sidecar directory, the Python
// runtime archive in the resource directory (or its "resources" folder)
// unless the app data directory holds the runtime unpacked already, the
// service wheel in the resource directory's "resources" folder. An
// unknown directory hides what belongs in it.
std::vector<MissingCompanion> missing_companions(const startup::Installation& installation);

// The text the user reads about an incomplete installation: on macOS the
// reinstall advice; elsewhere the first sentence of it, then each missing
// companion on a line of its own ("- <name> (<role>): <path>"), or why the
// companions' directory is unknown when `directory_error` is not empty, and
// last, on a line of its own, the pointer to the README.
std::string installation_incomplete_message(const std::vector<MissingCompanion>& missing,
                                            std::string_view directory_error = {});

// True (start-up must stop) when the resource directory lies under a
// translocated path; an unknown resource directory passes.
bool check_app_translocation(shell::AppHandle& app, const startup::Installation& installation);

// True (start-up must stop) when a companion is missing: `corvane` or `uv`
// in the sidecar directory, the runtime archive or the service's wheel in
// the resource directory; or when the sidecar directory is unknown. Any
// kind of entry (links followed) counts as present. The message names every
// companion missing, whichever others are present.
bool check_sidecars(shell::AppHandle& app, const startup::Installation& installation);

}  // namespace velmora_studio_lib::startup
