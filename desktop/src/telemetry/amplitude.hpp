#pragma once
// Product-usage events to the analytics service's HTTP API v2. The caller
// never waits for the network and never sees a failure: each event is one
// background request; failures are only logged at debug.

#include <chrono>
#include <string>
#include <string_view>

namespace velmora_studio_lib::amplitude {

inline constexpr const char* kTarget = "velmora_studio_lib::amplitude";
inline constexpr std::string_view kApiPath = "/2/httpapi";

struct Settings {
  // Build settings by default (VELMORA_ANALYTICS_API_KEY / _HOST). An empty
  // key sends nothing.
  std::string api_key;
  std::string endpoint;  // the full URL, "https://<host>/2/httpapi"
  std::chrono::milliseconds timeout{5000};
};

// The build's settings.
Settings default_settings();
// Replaces the process's settings (tests point them at a loopback endpoint).
void set_settings(Settings settings);
Settings settings();

// Everything one send needs, prepared on the caller's thread.
struct Event {
  std::string device_id;
  std::string event_type;
  std::string payload;
  std::string session_id;
  std::string api_key;
  std::string app_version;
  bool device_id_failed = false;
};

// Prepares the event from the ID cells and starts send_event on the shared
// runtime. Returns at once; callable from any thread.
void track_event(std::string_view event, std::string_view payload);

// Builds the event from the ID cells: device ID (else session ID, else
// "unknown"), session ID (else "unknown"), device_id_failed when they match.
Event prepare_event(std::string_view event, std::string_view payload, std::string api_key);

// The request body: {"api_key", "events": [{"device_id", "event_type",
// "event_properties": {"payload", "session_id", "device_id_failed",
// "app_version"}}]}, members in this order.
std::string event_body(const Event& event);

// One POST of the event; the outcome goes to the debug log only.
void send_event(const Event& event, const std::string& endpoint,
                std::chrono::milliseconds timeout);

}  // namespace velmora_studio_lib::amplitude
