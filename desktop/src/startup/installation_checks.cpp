#include "startup/installation_checks.hpp"

#include <sys/stat.h>

#include "app/events/app_events.hpp"
#include "telemetry/amplitude.hpp"
#include "util/logging.hpp"
#include "util/text.hpp"

namespace velmora_studio_lib::startup {
namespace {

constexpr const char* kTarget = "velmora_studio_lib::installation_checks::checks";
constexpr const char* kStartupTarget = "velmora_studio_lib";

bool missing(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) != 0;
}

bool block_for_missing_sidecars(shell::AppHandle& app) {
  CORVANE_DEBUG(kStartupTarget, "Sidecars missing - blocking startup");
  amplitude::track_event(kSidecarsMissingAnalyticsEvent, "");
  emit_app_event(app, kInstallationIncompleteEvent, kInstallationIncompleteMessage);
  return true;
}

}  // namespace

bool check_app_translocation(shell::AppHandle& app, const startup::Installation& installation) {
  auto resources = installation.resource_dir();
  if (!resources) return false;
  const std::string path = corvane::text::from_utf8_lossy(resources->string());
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
    return block_for_missing_sidecars(app);
  }
  const bool corvane_missing = missing(*dir / "corvane");
  const bool uv_missing = missing(*dir / "uv");
  if (!corvane_missing && !uv_missing) {
    CORVANE_DEBUG(kTarget, "Sidecars found at ", dir->string());
    return false;
  }
  CORVANE_DEBUG(kTarget, "Sidecars missing at ", dir->string(), " - corvane: ", corvane_missing ? "true" : "false",
                ", uv: ", uv_missing ? "true" : "false");
  return block_for_missing_sidecars(app);
}

}  // namespace velmora_studio_lib::startup
