/*
 * Finds which companions an installation lacks and turns that into the blocking
 * installation-incomplete report. missing_companions probes the sidecar and resource directories.
 * check_app_translocation and check_sidecars are start-up gates; the sidecar gate reports through
 * one helper that logs, tracks an analytics event and emits the app event before answering true.
 * installation_incomplete_message builds the text the user reads, which differs by platform.
 */
#include "startup/installation_checks.hpp"

#include <sys/stat.h>

#include <system_error>

#include "app/events/app_events.hpp"
#include "handlers/ensure_python.hpp"
#include "telemetry/amplitude.hpp"
#include "util/logging.hpp"
#include "util/text.hpp"

namespace velmora_studio_lib::startup {
namespace {

constexpr const char* kTarget = "velmora_studio_lib::installation_checks::checks";
constexpr const char* kStartupTarget = "velmora_studio_lib";

// Any stat failure counts as missing, a permission error included; stat follows links, so a
// dangling link is missing too.
bool missing(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) != 0;
}

// A file "src_backend-<anything>.whl" in `dir`.
bool has_service_wheel(const std::filesystem::path& dir) {
  // Splits the pattern at its star: "src_backend-*.whl" gives the prefix "src_backend-" and the
  // suffix ".whl".
  const std::string_view pattern = kServiceWheelPattern;
  const std::string_view prefix = pattern.substr(0, pattern.find('*'));
  const std::string_view suffix = pattern.substr(pattern.find('*') + 1);
  std::error_code ec;
  // An absent or unreadable directory ends the loop with no match, so the wheel then counts as
  // missing.
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // The strict comparison needs at least one character in place of the star: "src_backend-.whl"
    // does not match.
    if (name.size() > prefix.size() + suffix.size() && name.starts_with(prefix) && name.ends_with(suffix)) {
      return true;
    }
  }
  return false;
}

// Always answers true so callers can return its result directly; the list is computed again here,
// so the message names every companion missing at this moment.
bool block_for_missing_sidecars(shell::AppHandle& app, const startup::Installation& installation,
                                std::string_view directory_error = {}) {
  CORVANE_DEBUG(kStartupTarget, "Sidecars missing - blocking startup");
  amplitude::track_event(kSidecarsMissingAnalyticsEvent, "");
  emit_app_event(app, kInstallationIncompleteEvent,
                 installation_incomplete_message(missing_companions(installation), directory_error));
  return true;
}

}  // namespace

std::vector<MissingCompanion> missing_companions(const startup::Installation& installation) {
  std::vector<MissingCompanion> found;
  // An unknown sidecar directory adds no entries; check_sidecars reports its error text instead.
  if (auto dir = installation.sidecar_dir()) {
    if (missing(*dir / "corvane")) found.push_back({"corvane", "the environment manager", *dir / "corvane"});
    if (missing(*dir / "uv")) found.push_back({"uv", "the Python package manager", *dir / "uv"});
  }
  // A runtime an earlier start unpacked is reused without its archive.
  const auto app_data = installation.app_data_dir();
  const bool runtime_unpacked = app_data && corvane::handlers::ensure_python::extracted_runtime_is_current(*app_data);
  if (auto resources = installation.resource_dir()) {
    const std::string archive(corvane::handlers::ensure_python::PYTHON_TARBALL);
    // The archive may lie directly in the resource directory or in its "resources" folder; it is
    // listed only when both lack it and no current unpacked runtime exists, with the first place
    // as where it belongs.
    if (!runtime_unpacked && missing(*resources / archive) && missing(*resources / "resources" / archive)) {
      found.push_back({archive, "the Python runtime archive", *resources / archive});
    }
    // The wheel is looked for only in the "resources" folder.
    if (!has_service_wheel(*resources / "resources")) {
      const std::string wheel(kServiceWheelPattern);
      found.push_back({wheel, "the application service's wheel", *resources / "resources" / wheel});
    }
  }
  return found;
}

std::string installation_incomplete_message(const std::vector<MissingCompanion>& missing,
                                            std::string_view directory_error) {
#if defined(__APPLE__)
  (void)missing;
  (void)directory_error;
  return std::string(kInstallationIncompleteMessage);
#else
  // A build from source has no bundle to reinstall: the user needs to know
  // which files to supply and where they go.
  std::string text(kInstallationIncompleteFirstSentence);
  // For example, with only `uv` missing: the first sentence, " This companion is missing:", "\n-
  // uv (the Python package manager): <dir>/uv", then a line break and the README pointer.
  if (!directory_error.empty()) {
    text += " The folder of its companion programs cannot be determined: ";
    text += directory_error;
  }
  if (!missing.empty()) {
    text += missing.size() == 1 ? " This companion is missing:" : " These companions are missing:";
    for (const auto& companion : missing) {
      // The lossy conversion keeps a path whose bytes are not UTF-8 printable in the message.
      text += "\n- " + companion.name + " (" + companion.role + "): " +
              corvane::text::from_utf8_lossy(companion.where.string());
    }
  }
  text += "\n";
  text += kBuildFromSourcePointer;
  return text;
#endif
}

bool check_app_translocation(shell::AppHandle& app, const startup::Installation& installation) {
  auto resources = installation.resource_dir();
  if (!resources) return false;
  const std::string path = corvane::text::from_utf8_lossy(resources->string());
  // A plain substring match on the path text; any path without the marker passes.
  if (path.find(kTranslocationMarker) == std::string::npos) return false;
  CORVANE_DEBUG(kTarget, "Detected AppTranslocation: ", path);
  CORVANE_DEBUG(kStartupTarget, "App is running from AppTranslocation - blocking startup");
  amplitude::track_event(kTranslocationAnalyticsEvent, "");
  emit_app_event(app, kTranslocationEvent, kTranslocationMessage);
  return true;
}

bool check_sidecars(shell::AppHandle& app, const startup::Installation& installation) {
  auto dir = installation.sidecar_dir();
  if (!dir) {
    CORVANE_DEBUG(kTarget, "Failed to get sidecar directory: ", dir.error());
    return block_for_missing_sidecars(app, installation, dir.error());
  }
  // These flags only feed the log; the decision below rests on missing_companions, which probes
  // both again.
  const bool corvane_missing = missing(*dir / "corvane");
  const bool uv_missing = missing(*dir / "uv");
  if (!corvane_missing && !uv_missing) {
    CORVANE_DEBUG(kTarget, "Sidecars found at ", dir->string());
  } else {
    CORVANE_DEBUG(kTarget, "Sidecars missing at ", dir->string(), " - corvane: ", corvane_missing ? "true" : "false",
                  ", uv: ", uv_missing ? "true" : "false");
  }
  // Without the runtime archive or the service's wheel the start can only
  // fail later, at a step whose message does not say what to supply.
  if (missing_companions(installation).empty()) return false;
  // Reached also when both programs are present but the runtime archive or the service wheel is
  // missing.
  return block_for_missing_sidecars(app, installation);
}

}  // namespace velmora_studio_lib::startup
