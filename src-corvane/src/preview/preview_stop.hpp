#pragma once
// Stopping a project's preview server with its whole process tree. Used by
// StopPreview and RestartPreview, and by whatever must make sure that no
// preview of a project runs any more (DeactivateProject).

#include <chrono>
#include <string>

#include "util/status.hpp"
#include "process/tree_stop.hpp"

namespace corvane::preview {

// Stops the recorded preview of `project_id`: SIGTERM to its process and all
// descendants, `kill_pause`, SIGKILL to the same set, then the record loses
// its pid and port. Writes its progress lines to standard error. Success too
// when the project has no preview, or none running. Fails with NotFound
// "Environment not found for project: <id>" when the project has no
// environment (or no service list) in the metadata file, and with Internal
// when the metadata file cannot be read or written.
Result<void, Status> stop_project_preview(
    const std::string& project_id,
    std::chrono::milliseconds kill_pause = process::DEFAULT_KILL_PAUSE);

}  // namespace corvane::preview
