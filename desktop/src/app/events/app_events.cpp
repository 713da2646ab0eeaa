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

}  // namespace

void emit_app_event(shell::AppHandle& app, std::string_view event, std::string_view payload) {
  // Stored before sending, so that a front end that asks for the latest event
  // right after receiving this one finds it.
  LATEST_APP_EVENT().set(AppEvent{std::string(event), std::string(payload)});
  emit_text(app, event, payload);
  amplitude::track_event(event, payload);
}

void emit_log_line(shell::AppHandle& app, std::string_view text) {
  emit_text(app, kLogLineEvent, text);
}

}  // namespace velmora_studio_lib
