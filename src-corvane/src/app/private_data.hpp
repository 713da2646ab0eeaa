#pragma once
// The backend's own entries of the app data directory, taken back to their
// user at start: earlier versions created them with the umask's modes
// (folders 0755, files 0644), readable by every account on the machine.
// Both the standalone backend and the in-process start run this, so the
// two leave the same modes.

#include <string>

namespace corvane::app {

// How the run came by its app data directory. One named as such (by -d, or
// the desktop's own folder) is the backend's; the working directory, taken
// when none is named, is the folder the user stands in (a shared project
// folder, /tmp, the home), which is theirs and keeps its mode.
enum class AppDataFolder { Named, WorkingDirectory };

// The directory itself when `folder` is Named, `.corvane-metadata`,
// `databases/` with the global database, each project's folder and database
// (with their journal and WAL files), `uv-cache/`, and `preview_logs/` with
// each project's folder and preview log: folders 0700, files 0600 at most.
// What lies deeper (uv's cache, the environments, the projects' own files)
// is left as it is.
void make_backend_data_private(const std::string& app_data_path, AppDataFolder folder);

}  // namespace corvane::app
