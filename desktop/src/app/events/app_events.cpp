#include "app/events/app_events.hpp"

#include <string>

#include "core/cells.hpp"
#include "telemetry/amplitude.hpp"
#include "util/logging.hpp"

namespace velmora_studio_lib {
namespace {

constexpr const char* kTarget = "velmora_studio_lib";

void emit_text(shell::AppHandle& app, std::string_view event, std::string_view text) {
  auto sent = app.emit(event, shell::Json(std::string(text)));
  if (!sent) CORVANE_DEBUG(kTarget, "Error emitting event `", event, "`: ", sent.error());
}

bool is_failure(const std::optional<AppEvent>& event) {
  return event.has_value() && event->first == kInitializationFailedEvent;
}

}  // namespace

bool emit_app_event(shell::AppHandle& app, std::string_view event, std::string_view payload) {
  return emit_app_event(app, event, payload, payload);
}

bool emit_app_event(shell::AppHandle& app, std::string_view event, std::string_view payload,
                    std::string_view tracked) {
  // Stored before sending, so that a front end that asks for the latest event
  // right after receiving this one finds it; judged and stored under one
  // lock, so that nothing is kept after a failure.
  const bool kept = LATEST_APP_EVENT().with([&](std::optional<AppEvent>& latest) {
    if (is_failure(latest) && event != kInitializationFailedEvent) return false;
    latest = AppEvent{std::string(event), std::string(payload)};
    return true;
  });
  if (!kept) {
    CORVANE_DEBUG(kTarget, "The start-up has failed; event `", event, "` with payload `", payload, "` not sent");
    return false;
  }
  emit_text(app, event, payload);
  amplitude::track_event(event, tracked);
  return true;
}

bool startup_failed() { return is_failure(LATEST_APP_EVENT().get()); }

void emit_log_line(shell::AppHandle& app, std::string_view text) {
  emit_text(app, kLogLineEvent, text);
}

}  // namespace velmora_studio_lib
