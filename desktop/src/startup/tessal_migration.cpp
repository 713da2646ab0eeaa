/*
 * Brings the tracked framework packages in each environment's declared dependencies up to the pins
 * in DEFAULT_PROJECT_DEPENDENCIES. tracked_pins builds a package-name-to-pin map.
 * migrate_tessal_packages collects every entry under the uploads and environments folders that has
 * a pyproject.toml, then for each one asks the backend for its dependency text. It runs that text
 * through repinned_lines and sends back only a changed list, emitting started, per-project
 * progress and complete events around the loop.
 */
#include "startup/tessal_migration.hpp"

#include <system_error>

#include "startup/project_dependencies.hpp"
#include "startup/project_scan.hpp"
#include "startup/venv_migrations.hpp"
#include "util/logging.hpp"
#include "util/text.hpp"
#include "util/trim.hpp"

namespace velmora_studio_lib::startup {
namespace {

namespace fs = std::filesystem;
constexpr const char* kTarget = "velmora_studio_lib::venv_migrations";

// Each tracked name takes the first default dependency whose package name matches it; if any
// tracked name has no match, the whole lookup fails, so the migration stops before touching any
// project.
corvane::Result<std::map<std::string, std::string>, std::string> tracked_pins() {
  std::map<std::string, std::string> pins;
  for (auto name : TRACKED_PACKAGES) {
    for (auto spec : DEFAULT_PROJECT_DEPENDENCIES) {
      if (package_name(spec) == name) {
        pins.emplace(std::string(name), std::string(spec));
        break;
      }
    }
    // Reached when the inner loop found no match, since a match always inserts the name.
    if (!pins.count(std::string(name))) {
      return corvane::err(std::string(name) + " not found in DEFAULT_PROJECT_DEPENDENCIES");
    }
  }
  return pins;
}

}  // namespace

std::optional<std::vector<std::string>> repinned_lines(std::string_view dependencies,
                                                       const std::map<std::string, std::string>& pins) {
  std::vector<std::string> lines;
  bool changed = false;
  size_t pos = 0;
  // The `<=` lets the text after the last newline count as a line. For "a\nb" (size 3) the loop
  // takes "a" and "b", and stops at pos 4. A trailing newline or empty input only yields an empty
  // segment, which is skipped.
  while (pos <= dependencies.size()) {
    size_t end = dependencies.find('\n', pos);
    if (end == std::string_view::npos) end = dependencies.size();
    const std::string line(corvane::text::trim_unicode(dependencies.substr(pos, end - pos)));
    pos = end + 1;
    if (line.empty()) continue;
    auto pin = pins.find(package_name(line));
    // A line already equal to its pin is kept and does not set `changed`, so an up-to-date project
    // yields none and no update is sent for it.
    if (pin != pins.end() && pin->second != line) {
      lines.push_back(pin->second);
      changed = true;
    } else {
      lines.push_back(line);
    }
  }
  // Trimming or dropping blank lines alone never counts as a change.
  if (!changed) return std::nullopt;
  return lines;
}

corvane::Result<void, std::string> migrate_tessal_packages(shell::AppHandle& app,
                                                           const startup::Installation& installation,
                                                           ProjectBackend& backend) {
  CORVANE_DEBUG(kTarget, "Scanning projects for Tessal package version migration...");
  auto app_data = installation.app_data_dir();
  if (!app_data) return corvane::err(std::move(app_data).error());
  auto pins = tracked_pins();
  if (!pins) return corvane::err(std::move(pins).error());

  std::vector<std::string> environments;
  // A folder that does not exist yet is skipped, but a folder that cannot be listed ends the whole
  // migration with its error.
  for (const char* folder : {"uploads", "environments"}) {
    const fs::path base = *app_data / folder;
    auto listed = list_projects(base);
    if (!listed) return corvane::err(std::move(listed).error());
    if (!*listed) {
      CORVANE_DEBUG(kTarget, "Folder does not exist yet: ", corvane::text::quote(base.string()));
      continue;
    }
    remove_abandoned_temporaries(**listed);
    for (const auto& entry : **listed) {
      std::error_code error;
      // The error_code overload does not throw; an entry whose check fails is treated as having no
      // pyproject.toml.
      if (fs::exists(entry.path / "pyproject.toml", error)) environments.push_back(entry.id);
    }
  }
  // Returns before any event is emitted, so the front end sees no migration at all.
  if (environments.empty()) {
    CORVANE_DEBUG(kTarget, "No projects found for Tessal/Quillon version migration");
    return {};
  }

  emit_migration_event(app, "migration:tessal-packages-started", "Checking projects for Tessal version updates...");
  uint32_t updated = 0;
  const size_t n = environments.size();
  for (size_t i = 0; i < n; ++i) {
    const std::string& name = environments[i];
    // The count is one-based, for example "Checking project 1 of 3" for i = 0.
    emit_migration_event(app, "migration:tessal-packages-progress",
                         "Checking project " + std::to_string(i + 1) + " of " + std::to_string(n));
    auto listed = backend.list_dependencies(name);
    if (!listed) {
      CORVANE_WARN(kTarget, "Failed to list dependencies for project ", name, ": ", listed.error());
      continue;
    }
    auto lines = repinned_lines(*listed, *pins);
    if (!lines) continue;
    // A failed send is logged and skipped; `updated` counts only projects whose changed list was
    // accepted, never unchanged ones.
    if (auto sent = backend.update_dependencies_no_sync(name, *lines); !sent) {
      CORVANE_WARN(kTarget, "Failed to update dependencies for project ", name, ": ", sent.error());
      continue;
    }
    ++updated;
  }
  emit_migration_event(app, "migration:tessal-packages-complete",
                       "Updated Tessal/Quillon versions for " + std::to_string(updated) + " projects");
  CORVANE_DEBUG(kTarget, "Tessal/Quillon version migration complete: ", updated, " succeeded");
  return {};
}

}  // namespace velmora_studio_lib::startup
