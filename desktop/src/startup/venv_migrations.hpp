#pragma once
// The project migrations of every start, over the projects under
// <app data>/uploads: a missing environment is created, missing required
// dependencies are added to pyproject.toml (and the environment synced), and
// an app.py whose run block still turns on the file-watching reloader gets
// the current run block. Each selects projects by their present state, so a
// project brought up to date is not selected again; per-project failures
// are counted and logged, never the migration's error.

#include <string>
#include <string_view>
#include <vector>

#include "shell/shell.hpp"
#include "startup/installation.hpp"
#include "startup/project_backend.hpp"
#include "util/result.hpp"

namespace velmora_studio_lib::startup {

inline constexpr std::string_view OLD_RUN_BLOCK =
    "# Set Werkzeug environment variables to only watch .py files\n"
    "    os.environ[\"WERKZEUG_RELOADER_TYPE\"] = \"stat\"\n"
    "    os.environ[\"WERKZEUG_WATCH_INCLUDE_PATTERNS\"] = r\"\\\\.py$\"\n"
    "\n"
    "    # Run the app normally\n"
    "    app.run(debug=os.getenv(\"TESSAL_DEBUG\", \"True\").lower() in (\"true\", \"1\", \"yes\"), "
    "use_reloader=True)";

// Listens on the loopback interface unless HOST says otherwise (previews
// always set it), so a debug-mode server is never exposed by default.
inline constexpr std::string_view NEW_RUN_BLOCK =
    "# IMPORTANT: Hot reload is disabled. Reloads are managed externally by corvane\n"
    "    # to prevent race conditions and empty app insertions during file updates.\n"
    "    app.run(\n"
    "        debug=os.getenv(\"TESSAL_DEBUG\", \"True\").lower() in (\"true\", \"1\", \"yes\"),\n"
    "        use_reloader=False,  # Disabled - managed by corvane\n"
    "        dev_tools_hot_reload=False,  # Disable dev tools hot reload polling\n"
    "        host=os.getenv(\"HOST\", \"127.0.0.1\"),\n"
    "        port=int(os.getenv(\"PORT\", \"8050\"))\n"
    "    )";

inline constexpr std::string_view kReloaderMarker = "WERKZEUG_RELOADER_TYPE";

// Sends the event to the web view only: it is neither kept as the latest app
// event nor sent to analytics. A refused event is logged.
void emit_migration_event(shell::AppHandle& app, std::string_view event, std::string_view payload);

// The error ends the migration (app data directory unknown, uploads not
// listable); the start-up task logs it and goes on.
corvane::Result<void, std::string> migrate_project_venvs(shell::AppHandle& app,
                                                         const startup::Installation& installation,
                                                         ProjectBackend& backend);
corvane::Result<void, std::string> migrate_project_dependencies(shell::AppHandle& app,
                                                                const startup::Installation& installation,
                                                                ProjectBackend& backend);
corvane::Result<void, std::string> migrate_hot_reload(shell::AppHandle& app,
                                                      const startup::Installation& installation);

// Adds the requirements to [project].dependencies (creating the array when
// absent), sorts the array by text and rewrites the file; the number added.
// A file without a [project] table or with a dependencies value that is not
// an array is an error and stays as it is.
corvane::Result<size_t, std::string> add_missing_dependencies(const std::filesystem::path& pyproject,
                                                              const std::vector<std::string>& specs);

// The texts of the three migrations' completion events.
enum class Migration { Environments, Dependencies, HotReload };
std::string completion_text(Migration migration, size_t succeeded, size_t failed);

}  // namespace velmora_studio_lib::startup
