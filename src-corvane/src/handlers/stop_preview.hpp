#pragma once
// StopPreview: stops a project's preview server with its whole process tree.

#include <chrono>

#include "corvane.pb.h"
#include "util/status.hpp"
#include "process/tree_stop.hpp"

namespace corvane::handlers::stop_preview {

// Answers {success: true} once the preview is stopped, or when there was
// none; a status when the project has no environment or the metadata file
// fails. `kill_pause` is the wait between SIGTERM and SIGKILL.
StatusOr<StopPreviewResponse> stop_preview(
    const StopPreviewRequest& request,
    std::chrono::milliseconds kill_pause = process::DEFAULT_KILL_PAUSE);

}  // namespace corvane::handlers::stop_preview
