/*
 * Keeps process-wide analytics settings in a guarded cell, turns each tracked event into an Event
 * snapshot on the caller's thread and sends it as one JSON POST on the shared async runtime.
 * track_event reads the settings once and sends nothing when the key is empty. It moves the event,
 * endpoint and timeout into the spawned task, so a later set_settings does not change an event
 * already started.
 */
#include "telemetry/amplitude.hpp"

#include <mutex>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/async_runtime.hpp"
#include "core/cells.hpp"
#include "core/http_client.hpp"
#include "core/version.hpp"
#include "util/logging.hpp"

namespace velmora_studio_lib::amplitude {
namespace {

constexpr std::string_view kUnknown = "unknown";

Guarded<Settings>& settings_cell() {
  // The cell is created on first use and never deleted, so it remains usable even during static
  // destruction.
  static Guarded<Settings>* const cell = new Guarded<Settings>(default_settings());
  return *cell;
}

}  // namespace

Settings default_settings() {
  Settings s;
  s.api_key = VELMORA_ANALYTICS_API_KEY;
  s.endpoint = std::string("https://") + VELMORA_ANALYTICS_HOST + std::string(kApiPath);
  return s;
}

void set_settings(Settings settings) { settings_cell().set(std::move(settings)); }

Settings settings() { return settings_cell().get(); }

Event prepare_event(std::string_view event, std::string_view payload, std::string api_key) {
  const std::string* device = DEVICE_ID().get();
  const std::string* session = SESSION_ID().get();
  Event prepared;
  // The device ID falls back to the session ID, then to "unknown"; the session ID falls back to
  // "unknown" on its own.
  prepared.device_id = device ? *device : session ? *session : std::string(kUnknown);
  prepared.session_id = session ? *session : std::string(kUnknown);
  // With no device ID but session "s", both fields are "s" and the flag is true. With neither,
  // both are "unknown" and the flag is also true.
  prepared.device_id_failed = prepared.device_id == prepared.session_id;
  prepared.event_type = std::string(event);
  prepared.payload = std::string(payload);
  prepared.api_key = std::move(api_key);
  prepared.app_version = std::string(APP_VERSION);
  return prepared;
}

std::string event_body(const Event& event) {
  nlohmann::ordered_json properties;
  properties["payload"] = event.payload;
  properties["session_id"] = event.session_id;
  properties["device_id_failed"] = event.device_id_failed;
  properties["app_version"] = event.app_version;
  nlohmann::ordered_json entry;
  entry["device_id"] = event.device_id;
  entry["event_type"] = event.event_type;
  entry["event_properties"] = std::move(properties);
  nlohmann::ordered_json body;
  body["api_key"] = event.api_key;
  body["events"] = nlohmann::ordered_json::array({std::move(entry)});
  // Texts from outside may hold bytes that are not UTF-8; they are replaced
  // rather than making the whole event fail.
  return body.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

void track_event(std::string_view event, std::string_view payload) {
  CORVANE_DEBUG(kTarget, "Event `", event, "` with payload `", payload, "`");
  Settings current = settings();
  if (current.api_key.empty()) return;  // no analytics configured for this build
  Event prepared = prepare_event(event, payload, std::move(current.api_key));
  // The task owns everything it sends, so it does not depend on the caller's strings or on later
  // settings.
  async_runtime::shared().spawn(
      [prepared = std::move(prepared), endpoint = std::move(current.endpoint),
       timeout = current.timeout] { send_event(prepared, endpoint, timeout); });
}

void send_event(const Event& event, const std::string& endpoint,
                std::chrono::milliseconds timeout) {
  http_client::Request request;
  request.url = endpoint;
  request.headers = {{"Content-Type", "application/json"}, {"Accept", "*/*"}};
  request.body = event_body(event);
  request.timeout = timeout;
  auto answer = http_client::post(request);
  if (!answer) {
    CORVANE_DEBUG(kTarget, "Error sending Amplitude event `", event.event_type,
                  "`: ", answer.error());
    return;
  }
  // Any 2xx status counts as sent; other statuses log the status text and body. No send is
  // retried.
  if (answer->status >= 200 && answer->status <= 299) {
    CORVANE_DEBUG(kTarget, "Amplitude event `", event.event_type, "` sent successfully");
    return;
  }
  CORVANE_DEBUG(kTarget, "Amplitude event `", event.event_type, "` failed with status: ",
                http_client::status_text(answer->status), " - Response body: ", answer->body);
}

}  // namespace velmora_studio_lib::amplitude
