#pragma once
// DeactivateProject: forgets a project's environment, stops its preview and
// deletes its directory under uploads/.

#include <chrono>

#include "corvane.pb.h"
#include "util/status.hpp"

namespace corvane::handlers::deactivate_project {

struct Options {
  // How long the preview may take to end after SIGTERM before SIGKILL.
  std::chrono::milliseconds preview_grace{1000};
};

// An unrecorded project and an already missing directory answer success.
// Only a Project environment whose directory lies inside <app data>/uploads
// is touched; any other answers success false with the reason and changes
// nothing. The project's preview is stopped first, then the entry leaves the
// metadata file and the directory is deleted; a failed deletion answers
// success false with the error. Metadata failures are status Internal.
corvane::StatusOr<corvane::DeactivateProjectResponse> deactivate_project(
    const corvane::DeactivateProjectRequest& request, const Options& options = {});

}  // namespace corvane::handlers::deactivate_project
