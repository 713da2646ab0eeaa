/*
 * Wraps preview::stop_project_preview: its failing status is passed back unchanged, and success
 * becomes an answer with success set to true.
 */
#include "handlers/stop_preview.hpp"

#include "preview/preview_stop.hpp"

namespace corvane::handlers::stop_preview {

StatusOr<StopPreviewResponse> stop_preview(const StopPreviewRequest& request, std::chrono::milliseconds kill_pause) {
  auto stopped = preview::stop_project_preview(request.project_id(), kill_pause);
  if (!stopped.ok()) return err(std::move(stopped).error());
  StopPreviewResponse response;
  response.set_success(true);
  return response;
}

}  // namespace corvane::handlers::stop_preview
