/*
 * Runs three start-up migrations over the projects under the app data's uploads folder. Each one
 * calls select_projects, which lists the projects, removes abandoned temporary files and keeps the
 * projects its predicate picks. It then processes the selected projects one by one, sending a
 * started event, a progress event per project and a completion event to the web view, and it
 * collects per-project failures instead of returning them. The dependency migration's predicate
 * also records each project's missing specs in a map that the loop reads afterwards, so selection
 * must finish before processing begins. Only a failure to find or list the projects ends a
 * migration with an error.
 */
#include "startup/venv_migrations.hpp"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <optional>
#include <system_error>

#include <toml++/toml.h>

#include "env/pyproject_text.hpp"
#include "startup/project_dependencies.hpp"
#include "startup/project_scan.hpp"
#include "startup/user_file.hpp"
#include "util/debug.hpp"
#include "util/logging.hpp"
#include "util/text.hpp"

namespace velmora_studio_lib::startup {
namespace {

namespace fs = std::filesystem;
constexpr const char* kTarget = "velmora_studio_lib::venv_migrations";
using startup::read_user_file;
using startup::replace_user_file;

// The error_code overload returns false instead of throwing, so a path that cannot be checked
// counts as absent.
bool path_exists(const fs::path& path) {
  std::error_code error;
  return fs::exists(path, error);
}

// Joins the quoted ids inside brackets: two projects give "[", the first quoted id, ", ", the
// second quoted id and "]"; no projects give "[]".
std::string id_list(const std::vector<Project>& projects) {
  std::vector<std::string> ids;
  for (const auto& project : projects) ids.push_back(corvane::text::quote(project.id));
  std::string out = "[";
  for (size_t i = 0; i < ids.size(); ++i) out += (i ? ", " : "") + ids[i];
  return out + "]";
}

std::string spec_list(const std::vector<std::string>& specs) {
  std::string out = "[";
  for (size_t i = 0; i < specs.size(); ++i) out += (i ? ", " : "") + corvane::text::quote(specs[i]);
  return out + "]";
}

// "1 project environment" / "<n> project environments".
std::string counted(size_t n, std::string_view one, std::string_view many) {
  // For n = 1 this gives "1 project environment"; for n = 3 it gives "3 project environments".
  // Callers return before this point when nothing is selected, so n is never 0 here.
  return n == 1 ? "1 " + std::string(one) : std::to_string(n) + " " + std::string(many);
}

// The selected projects of a migration; none (and nothing to do) when the
// uploads folder does not exist or nothing is selected.
corvane::Result<std::vector<Project>, std::string> select_projects(
    const startup::Installation& installation, std::string_view scan_text, std::string_view nothing_text,
    const std::function<bool(const Project&)>& selected) {
  CORVANE_DEBUG(kTarget, scan_text);
  auto app_data = installation.app_data_dir();
  if (!app_data) return corvane::err(std::move(app_data).error());
  auto projects = list_projects(*app_data / "uploads");
  if (!projects) return corvane::err(std::move(projects).error());
  // The listing's optional is empty when the uploads folder is missing; that case is treated as
  // having nothing to migrate, not as an error.
  if (!*projects) {
    CORVANE_DEBUG(kTarget, "Projects folder does not exist yet: ",
                  corvane::text::quote((*app_data / "uploads").string()));
    return std::vector<Project>{};
  }
  // A start killed while it rewrote a project's file left a temporary file
  // in the user's folder; this start takes it away.
  remove_abandoned_temporaries(**projects);
  std::vector<Project> chosen;
  // Projects are moved out of the listed vector, which is not read again after this loop.
  for (auto& project : **projects) {
    if (selected(project)) chosen.push_back(std::move(project));
  }
  if (chosen.empty()) CORVANE_DEBUG(kTarget, nothing_text);
  return chosen;
}

// The read is bounded, so an oversized or non-regular pyproject.toml fails before it is parsed.
corvane::Result<toml::table, std::string> parse_file(const fs::path& path) {
  auto text = read_user_file(path, corvane::env::kMaxPyprojectBytes);
  if (!text) return corvane::err(std::move(text).error());
  return corvane::env::parse_pyproject_text(*text, path.string());
}

}  // namespace

void emit_migration_event(shell::AppHandle& app, std::string_view event, std::string_view payload) {
  auto sent = app.emit(event, shell::Json(std::string(payload)));
  if (!sent) CORVANE_DEBUG(kTarget, "Error emitting migration event `", event, "`: ", sent.error());
}

std::string completion_text(Migration migration, size_t succeeded, size_t failed) {
  struct Texts {
    std::string_view one;       // f = 0, s = 1
    std::string_view many;      // "<s> project environments ready"
    std::string_view all_failed;
  };
  static constexpr Texts kTexts[] = {
      {"Project environment ready", "project environments ready", "Failed to set up project environments"},
      {"Project dependencies updated", "project dependencies updated", "Failed to update project dependencies"},
      {"Project configuration updated", "project configurations updated", "Failed to update project configurations"},
  };
  // kTexts is indexed by the enum's value, so its rows must stay in Migration's declaration order:
  // Environments, Dependencies, HotReload.
  const Texts& texts = kTexts[static_cast<int>(migration)];
  // Worked cases for environments: 1 succeeded and 0 failed gives "Project environment ready"; 3
  // and 0 gives "3 project environments ready"; 0 and 2 gives the all-failed text; 2 and 1 gives
  // "2 of 3 project environments ready".
  if (failed == 0) return succeeded == 1 ? std::string(texts.one) : std::to_string(succeeded) + " " + std::string(texts.many);
  if (succeeded == 0) return std::string(texts.all_failed);
  return std::to_string(succeeded) + " of " + std::to_string(succeeded + failed) + " " + std::string(texts.many);
}

corvane::Result<void, std::string> migrate_project_venvs(shell::AppHandle& app,
                                                         const startup::Installation& installation,
                                                         ProjectBackend& backend) {
  auto selected = select_projects(installation, "Scanning projects for venv migration...",
                                  "No projects need venv migration", [](const Project& project) {
                                    // A project counts as done only when both .venv and
                                    // pyproject.toml exist; if either is missing, the project is
                                    // selected.
                                    if (path_exists(project.path / ".venv") && path_exists(project.path / "pyproject.toml")) {
                                      return false;
                                    }
                                    CORVANE_DEBUG(kTarget, "Project ", project.id, " needs venv migration");
                                    return true;
                                  });
  if (!selected) return corvane::err(std::move(selected).error());
  const auto& projects = *selected;
  // An empty selection ends quietly, with no started or completion event.
  if (projects.empty()) return {};

  const size_t n = projects.size();
  CORVANE_DEBUG(kTarget, "Found ", n, " projects to migrate: ", id_list(projects));
  emit_migration_event(app, "migration:project-venvs-started",
                       "Setting up " + counted(n, "project environment", "project environments") + "...");
  size_t succeeded = 0;
  std::vector<std::string> failed;
  for (const auto& project : projects) {
    CORVANE_DEBUG(kTarget, "Migrating project: ", project.id);
    emit_migration_event(app, "migration:project-venv-progress",
                         "Setting up project environment (" + std::to_string(succeeded + 1) + " of " +
                             std::to_string(n) + ")...");
    // Activating the project is what sets up its environment here; an error is logged, the project
    // counts as failed and the loop goes on to the next one.
    if (auto activated = backend.activate_project(project.id); activated) {
      CORVANE_DEBUG(kTarget, "\u2713 Successfully migrated project: ", project.id);
      ++succeeded;
    } else {
      CORVANE_DEBUG(kTarget, "\u2717 Failed to migrate project ", project.id, ": ", activated.error());
      failed.push_back(project.id);
    }
  }
  // The completion event is sent whenever something was selected, even when every project failed.
  emit_migration_event(app, "migration:project-venv-complete",
                       completion_text(Migration::Environments, succeeded, failed.size()));
  CORVANE_DEBUG(kTarget, "Project venv migration complete: ", succeeded, " succeeded, ", failed.size(), " failed");
  return {};
}

corvane::Result<size_t, std::string> add_missing_dependencies(const fs::path& pyproject,
                                                              const std::vector<std::string>& specs) {
  auto document = parse_file(pyproject);
  if (!document) return corvane::err(std::move(document).error());
  toml::table* project = (*document)["project"].as_table();
  if (project == nullptr) return corvane::err(std::string("pyproject.toml has no [project] table"));
  // An empty array is inserted only when the key is absent; an existing value of another type is
  // kept and rejected on the next lines.
  if (!project->contains("dependencies")) project->insert("dependencies", toml::array{});
  toml::array* dependencies = project->get_as<toml::array>("dependencies");
  if (dependencies == nullptr) return corvane::err(std::string("[project].dependencies is not an array"));

  // Specs are appended as strings without a duplicate check; the migration passes only specs it
  // found missing.
  for (const auto& spec : specs) dependencies->push_back(spec);
  // Stable, so entries of equal text (and non-strings, which sort as the
  // empty text) keep their order.
  std::vector<size_t> order(dependencies->size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  auto text_of = [&](size_t i) -> std::string_view {
    const auto* spec = (*dependencies)[i].as_string();
    return spec ? std::string_view(spec->get()) : std::string_view();
  };
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return text_of(a) < text_of(b); });
  toml::array sorted;
  // visit hands each element over as its concrete type, so strings and non-string values are both
  // copied into the new array.
  for (size_t i : order) (*dependencies)[i].visit([&](const auto& element) { sorted.push_back(element); });
  // Assigning the new array replaces the node that dependencies pointed to; that pointer is not
  // used after this line.
  project->insert_or_assign("dependencies", std::move(sorted));
  CORVANE_DEBUG(kTarget, "Added ", specs.size(), " dependencies to pyproject.toml");

  // The whole parsed document is serialized again, which is why the file's formatting can change.
  auto text = corvane::env::pyproject_text(*document);
  if (!text) return corvane::err(std::move(text).error());
  if (auto written = replace_user_file(pyproject, *text); !written) return corvane::err(std::move(written).error());
  // The count is the number of specs asked for, because each one was appended.
  return specs.size();
}

corvane::Result<void, std::string> migrate_project_dependencies(shell::AppHandle& app,
                                                                const startup::Installation& installation,
                                                                ProjectBackend& backend) {
  const std::set<std::string> required = required_package_names();
  CORVANE_DEBUG(kTarget, "Default dependencies to check: ", required.size());
  // Filled by the selection predicate and keyed by project id. Each selected project has an entry,
  // because the predicate stores it just before returning true.
  std::map<std::string, std::vector<std::string>> missing_of;
  auto selected = select_projects(
      installation, "Scanning projects for dependency migration...", "No projects need dependency migration",
      [&](const Project& project) {
        const fs::path pyproject = project.path / "pyproject.toml";
        if (!path_exists(pyproject)) {
          CORVANE_DEBUG(kTarget, "Project ", project.id, " has no pyproject.toml, skipping dependency migration");
          return false;
        }
        // The file is read and parsed during selection; a read or parse failure only warns and
        // leaves the project unselected.
        auto text = read_user_file(pyproject, corvane::env::kMaxPyprojectBytes);
        if (!text) {
          CORVANE_WARN(kTarget, "Failed to read pyproject.toml for project ", project.id, ": ", text.error());
          return false;
        }
        auto declared = read_dependency_names(*text);
        if (!declared) {
          CORVANE_WARN(kTarget, "Failed to parse pyproject.toml for project ", project.id, ": ", declared.error());
          return false;
        }
        if (!declared->can_add) {
          // Nothing could be added, so a rewrite would only reformat the
          // user's file and report an update that did not happen.
          CORVANE_DEBUG(kTarget, "Project ", project.id,
                        " has no [project] dependency list, leaving pyproject.toml alone");
          return false;
        }
        // An empty result means every required name is already declared, so the project is left
        // alone.
        auto missing = missing_dependency_specs(required, declared->names);
        if (missing.empty()) {
          CORVANE_DEBUG(kTarget, "Project ", project.id, " has all required dependencies");
          return false;
        }
        CORVANE_DEBUG(kTarget, "Project ", project.id, " is missing ", missing.size(),
                      " dependencies: ", spec_list(missing));
        missing_of[project.id] = std::move(missing);
        return true;
      });
  if (!selected) return corvane::err(std::move(selected).error());
  const auto& projects = *selected;
  if (projects.empty()) return {};

  const size_t n = projects.size();
  CORVANE_DEBUG(kTarget, "Found ", n, " projects to migrate dependencies: ", id_list(projects));
  emit_migration_event(app, "migration:project-deps-started",
                       "Updating " + counted(n, "project dependencies", "project dependencies") + "...");
  size_t succeeded = 0;
  std::vector<std::string> failed;
  for (const auto& project : projects) {
    const auto& missing = missing_of[project.id];
    CORVANE_DEBUG(kTarget, "Migrating dependencies for project ", project.id, ": adding ", missing.size(),
                  " dependencies");
    emit_migration_event(app, "migration:project-deps-progress",
                         "Updating project dependencies (" + std::to_string(succeeded + 1) + " of " +
                             std::to_string(n) + ")...");
    // A failed rewrite counts as a failure, and activation is skipped for that project.
    if (auto updated = add_missing_dependencies(project.path / "pyproject.toml", missing); !updated) {
      CORVANE_WARN(kTarget, "\u2717 Failed to update pyproject.toml for project ", project.id, ": ", updated.error());
      failed.push_back(project.id);
      continue;
    }
    CORVANE_DEBUG(kTarget, "\u2713 Updated pyproject.toml for project: ", project.id);
    // Activation after the rewrite syncs the environment to the new list. If it fails, the file
    // already declares the dependencies, so the next start's predicate will not select this
    // project again.
    if (auto activated = backend.activate_project(project.id); activated) {
      CORVANE_DEBUG(kTarget, "\u2713 Successfully synced dependencies for project: ", project.id);
      ++succeeded;
    } else {
      CORVANE_WARN(kTarget, "\u2717 Failed to sync dependencies for project ", project.id, ": ", activated.error());
      failed.push_back(project.id);
    }
  }
  emit_migration_event(app, "migration:project-deps-complete",
                       completion_text(Migration::Dependencies, succeeded, failed.size()));
  CORVANE_DEBUG(kTarget, "Project dependency migration complete: ", succeeded, " succeeded, ", failed.size(),
                " failed");
  return {};
}

corvane::Result<void, std::string> migrate_hot_reload(shell::AppHandle& app,
                                                      const startup::Installation& installation) {
  auto selected = select_projects(
      installation, "Scanning projects for hot reload migration...", "No projects need hot reload migration",
      [](const Project& project) {
        const fs::path app_py = project.path / "app.py";
        if (!path_exists(app_py)) return false;
        auto text = read_user_file(app_py, kMaxAppPyBytes);
        if (!text) {
          CORVANE_WARN(kTarget, "Failed to read app.py for project ", project.id, ": ", text.error());
          return false;
        }
        // The marker is a cheap first test; only files that mention the reloader are searched for
        // the full old block.
        if (text->find(kReloaderMarker) == std::string::npos) return false;
        if (text->find(OLD_RUN_BLOCK) == std::string::npos) {
          // The user's own code mentions the reloader: there is no block to
          // replace, and rewriting the file unchanged would be reported as
          // an update at every start.
          CORVANE_DEBUG(kTarget, "Project ", project.id,
                        " mentions WERKZEUG_RELOADER_TYPE outside the known run block, leaving app.py alone");
          return false;
        }
        CORVANE_DEBUG(kTarget, "Project ", project.id, " needs hot reload migration");
        return true;
      });
  if (!selected) return corvane::err(std::move(selected).error());
  const auto& projects = *selected;
  if (projects.empty()) return {};

  const size_t n = projects.size();
  CORVANE_DEBUG(kTarget, "Found ", n, " projects to migrate for hot reload: ", id_list(projects));
  emit_migration_event(app, "migration:hot-reload-started",
                       "Updating " + counted(n, "project configuration", "project configurations") + "...");
  size_t succeeded = 0;
  std::vector<std::string> failed;
  // The loop runs by index, so the progress position i + 1 also advances past failed projects.
  for (size_t i = 0; i < n; ++i) {
    const auto& project = projects[i];
    const fs::path app_py = project.path / "app.py";
    CORVANE_DEBUG(kTarget, "Migrating hot reload for project: ", project.id);
    emit_migration_event(app, "migration:hot-reload-progress",
                         "Updating project configuration (" + std::to_string(i + 1) + " of " + std::to_string(n) +
                             ")...");
    // The file is read again because the selection's text is not kept; the replacement works on
    // the current contents.
    auto text = read_user_file(app_py, kMaxAppPyBytes);
    if (!text) {
      CORVANE_WARN(kTarget, "\u2717 Failed to read app.py for project ", project.id, ": ", text.error());
      failed.push_back(project.id);
      continue;
    }
    std::string updated = *text;
    // Every occurrence is replaced. The next search starts at at + NEW_RUN_BLOCK.size(), just past
    // the inserted text, so the new block itself is never searched again.
    for (size_t at = updated.find(OLD_RUN_BLOCK); at != std::string::npos;
         at = updated.find(OLD_RUN_BLOCK, at + NEW_RUN_BLOCK.size())) {
      updated.replace(at, OLD_RUN_BLOCK.size(), NEW_RUN_BLOCK);
    }
    // Unchanged text means the old block is no longer there at this read; the project counts as
    // failed and app.py is not written.
    if (updated == *text) {
      CORVANE_WARN(kTarget, "\u2717 app.py of project ", project.id, " no longer holds the old run block");
      failed.push_back(project.id);
      continue;
    }
    if (auto written = replace_user_file(app_py, updated); !written) {
      CORVANE_WARN(kTarget, "\u2717 Failed to write app.py for project ", project.id, ": ", written.error());
      failed.push_back(project.id);
      continue;
    }
    CORVANE_DEBUG(kTarget, "\u2713 Successfully updated app.py for project: ", project.id);
    ++succeeded;
  }
  emit_migration_event(app, "migration:hot-reload-complete",
                       completion_text(Migration::HotReload, succeeded, failed.size()));
  CORVANE_DEBUG(kTarget, "Hot reload migration complete: ", succeeded, " succeeded, ", failed.size(), " failed");
  return {};
}

}  // namespace velmora_studio_lib::startup
