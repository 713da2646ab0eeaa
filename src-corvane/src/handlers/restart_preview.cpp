/*
 * Restarts a project's preview by stopping it, waiting `restart_pause`, and starting it again. A
 * failed stop is only logged, so the start is always tried; only a failed start turns into an
 * error status, and a successful start's url and error fields are copied into the answer.
 */
#include "handlers/restart_preview.hpp"

#include <thread>

#include "handlers/start_preview.hpp"
#include "handlers/stop_preview.hpp"
#include "util/stderr_line.hpp"

namespace corvane::handlers::restart_preview {

using util::stderr_line;

StatusOr<RestartPreviewResponse> restart_preview(const RestartPreviewRequest& request, const RestartOptions& options) {
  const std::string& project_id = request.project_id();
  stderr_line("Restarting preview for project: " + project_id);
  stderr_line("Stopping preview for project: " + project_id);

  StopPreviewRequest stop;
  stop.set_project_id(project_id);
  // The stop's outcome changes only the log line; restarting goes on either way.
  auto stopped = stop_preview::stop_preview(stop, options.kill_pause);
  if (stopped.ok()) {
    stderr_line("Successfully stopped preview for project: " + project_id);
  } else {
    stderr_line("Failed to stop preview for project " + project_id + ": " + stopped.error().to_string());
  }

  // The pause between the stop and the new start.
  std::this_thread::sleep_for(options.restart_pause);
  stderr_line("Starting preview again for project: " + project_id);

  StartPreviewRequest start;
  start.set_project_id(project_id);
  auto started = start_preview::start_preview(start, options.ports);
  if (!started.ok()) {
    stderr_line("Failed to restart preview for project " + project_id + ": " + started.error().to_string());
    return err(std::move(started).error());
  }
  stderr_line("Successfully restarted preview for project: " + project_id);
  RestartPreviewResponse response;
  // Only the fields the start answer set are copied, so an unset url stays unset.
  if (started->has_url()) response.set_url(started->url());
  if (started->has_error()) response.set_error(started->error());
  return response;
}

}  // namespace corvane::handlers::restart_preview
