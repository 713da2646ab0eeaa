#pragma once
// RestartPreview: a stop, a short pause, and a start of a project's preview.

#include <chrono>

#include "corvane.pb.h"
#include "handlers/start_preview.hpp"
#include "util/status.hpp"
#include "process/tree_stop.hpp"

namespace corvane::handlers::restart_preview {

inline constexpr std::chrono::milliseconds DEFAULT_RESTART_PAUSE{200};

struct RestartOptions {
  std::chrono::milliseconds kill_pause = process::DEFAULT_KILL_PAUSE;
  std::chrono::milliseconds restart_pause = DEFAULT_RESTART_PAUSE;
  start_preview::PortRange ports = {};
};

// A failed stop is only reported on standard error; the answer is the
// start's answer or its status, unchanged.
StatusOr<RestartPreviewResponse> restart_preview(const RestartPreviewRequest& request,
                                                 const RestartOptions& options = {});

}  // namespace corvane::handlers::restart_preview
