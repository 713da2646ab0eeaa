#pragma once
// StartPreview: runs a project's app.py as a local web server through uv on a
// free port, copies its output into the project's preview log and records
// the process; a preview that already runs is answered instead.

#include <cstdint>
#include <memory>

#include "corvane.pb.h"
#include "preview/preview_log.hpp"
#include "process/process.hpp"
#include "util/status.hpp"

namespace corvane::handlers::start_preview {

inline constexpr uint16_t FIRST_PREVIEW_PORT = 8050;
inline constexpr uint16_t LAST_PREVIEW_PORT = 9050;

struct PortRange {
  uint16_t first = FIRST_PREVIEW_PORT;
  uint16_t last = LAST_PREVIEW_PORT;
};

// Answers {url: "localhost:<port>"}. Statuses: NotFound for a project
// without environment, directory or app.py; Internal when no port is free,
// the log or the process cannot be set up, or the metadata file fails.
StatusOr<StartPreviewResponse> start_preview(const StartPreviewRequest& request, const PortRange& ports = {});

// Thread bodies: copy the preview's standard output / standard error into
// the shared log, line by line, until the stream ends.
void forward_preview_stdout(std::shared_ptr<preview::PreviewLog> log, process::UniqueFd pipe);
void forward_preview_stderr(std::shared_ptr<preview::PreviewLog> log, process::UniqueFd pipe);

}  // namespace corvane::handlers::start_preview
