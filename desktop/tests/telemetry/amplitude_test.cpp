/*
 * Tests the telemetry events. Body layout and identity fallbacks are checked directly through
 * prepare_event and event_body. Sending goes through track_event to a local FakeHttpServer that
 * point_at installs as the endpoint. Sends run on the shared async runtime, so each send test
 * waits for the server's requests and then for the runtime to go idle before reading the captured
 * log.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/async_runtime.hpp"
#include "core/cells.hpp"
#include "support/fake_http_server.hpp"
#include "telemetry/amplitude.hpp"
#include "util/logging.hpp"

namespace velmora_studio_lib::amplitude {
namespace {

using namespace std::chrono_literals;
using testing::FakeHttpServer;

constexpr const char* kKey = "0123456789abcdef0123456789abcdef";

TEST(AmplitudeBody, MembersInOrderAndEveryTextEscaped) {
  // An empty payload and one with a quote, a backslash, a newline, a tab and a control byte; each
  // must come back unchanged after parsing.
  const std::vector<std::string> payloads = {"", "quote \" backslash \\ line\nbreak\ttab\x01"};
  for (const auto& payload : payloads) {
    Event event = prepare_event("backend:step-complete", payload, kKey);
    const std::string body = event_body(event);
    // ordered_json keeps the keys in the body's order, so the key lists below check member order,
    // not just presence.
    auto parsed = nlohmann::ordered_json::parse(body);
    EXPECT_EQ(parsed["events"][0]["event_properties"]["payload"], payload);
    std::vector<std::string> top, entry, properties;
    for (const auto& [k, v] : parsed.items()) top.push_back(k);
    for (const auto& [k, v] : parsed["events"][0].items()) entry.push_back(k);
    for (const auto& [k, v] : parsed["events"][0]["event_properties"].items()) properties.push_back(k);
    EXPECT_EQ(top, (std::vector<std::string>{"api_key", "events"}));
    EXPECT_EQ(entry, (std::vector<std::string>{"device_id", "event_type", "event_properties"}));
    EXPECT_EQ(properties,
              (std::vector<std::string>{"payload", "session_id", "device_id_failed", "app_version"}));
    EXPECT_EQ(parsed["api_key"], kKey);
    EXPECT_EQ(parsed["events"][0]["event_properties"]["app_version"], "0.0.60");
  }
}

// Depends on SESSION_ID and DEVICE_ID being unset when the test starts, and on setting session
// before device. With a session alone, device_id takes the session id and device_id_failed stays
// true.
TEST(AmplitudeBody, IdentityFallbacks) {
  Event none = prepare_event("e", "p", kKey);
  EXPECT_EQ(none.device_id, "unknown");
  EXPECT_EQ(none.session_id, "unknown");
  EXPECT_TRUE(none.device_id_failed);

  SESSION_ID().set("s-1");
  Event session_only = prepare_event("e", "p", kKey);
  EXPECT_EQ(session_only.device_id, "s-1");
  EXPECT_TRUE(session_only.device_id_failed);

  DEVICE_ID().set("d-1");
  Event both = prepare_event("e", "p", kKey);
  EXPECT_EQ(both.device_id, "d-1");
  EXPECT_EQ(both.session_id, "s-1");
  EXPECT_FALSE(both.device_id_failed);
}

// The default 5 s timeout is far longer than the fake server needs to answer.
void point_at(const FakeHttpServer& server, std::chrono::milliseconds timeout = 5s) {
  Settings s;
  s.api_key = kKey;
  s.endpoint = server.url(std::string(kApiPath));
  s.timeout = timeout;
  set_settings(s);
}

TEST(AmplitudeSend, EventReachesTheServiceAndSuccessIsLogged) {
  auto* log = corvane::log::capture();
  FakeHttpServer service(200, "{\"code\":200}");
  point_at(service);
  track_event("preflight:complete", "System checks complete");
  ASSERT_TRUE(service.wait_for_requests(1));
  // Waiting for idle as well as for the request lets the success line be logged, since it is
  // written after the response arrives.
  ASSERT_TRUE(async_runtime::shared().wait_idle(10s));
  const auto request = service.received().at(0);
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.path, "/2/httpapi");
  EXPECT_EQ(request.headers.at("content-type"), "application/json");
  EXPECT_EQ(request.headers.at("accept"), "*/*");
  auto body = nlohmann::json::parse(request.body);
  EXPECT_EQ(body["events"][0]["event_type"], "preflight:complete");
  EXPECT_EQ(body["events"][0]["event_properties"]["payload"], "System checks complete");
  EXPECT_TRUE(log->contains("Event `preflight:complete` with payload `System checks complete`"));
  EXPECT_TRUE(log->contains("Amplitude event `preflight:complete` sent successfully"));
}

TEST(AmplitudeSend, RejectedEventLogsStatusAndBody) {
  auto* log = corvane::log::capture();
  FakeHttpServer service(400, "{\"error\":\"invalid api_key\"}");
  point_at(service);
  track_event("e", "");
  ASSERT_TRUE(service.wait_for_requests(1));
  ASSERT_TRUE(async_runtime::shared().wait_idle(10s));
  EXPECT_TRUE(log->contains(
      "Amplitude event `e` failed with status: 400 Bad Request - Response body: "
      "{\"error\":\"invalid api_key\"}"));
}

TEST(AmplitudeSend, SlowServiceNeverDelaysTheCaller) {
  auto* log = corvane::log::capture();
  // The server answers after 3 s but the client gives up at 500 ms, so each of the five sends ends
  // in an error.
  FakeHttpServer service(200, "", 3s);
  point_at(service, 500ms);
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 5; ++i) track_event("slow", std::to_string(i));
  // Waiting for even one answer would take the whole 500 ms timeout.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 500ms);
  ASSERT_TRUE(service.wait_for_requests(5));
  ASSERT_TRUE(async_runtime::shared().wait_idle(10s));
  int errors = 0;
  for (const auto& r : log->records()) {
    // starts_with's bool adds 0 or 1 per record, so `errors` counts the matching lines.
    errors += r.message.starts_with("Error sending Amplitude event `slow`: ");
  }
  EXPECT_EQ(errors, 5);
}

TEST(AmplitudeSend, NoKeyMeansNoRequest) {
  FakeHttpServer service;
  // No api_key is assigned, so track_event must send nothing.
  Settings s;
  s.endpoint = service.url(std::string(kApiPath));
  set_settings(s);
  track_event("e", "p");
  // Waiting for idle ensures a send, had one been queued, would have reached the server before the
  // check.
  ASSERT_TRUE(async_runtime::shared().wait_idle(5s));
  EXPECT_TRUE(service.received().empty());
  // default_settings keeps the public Amplitude endpoint, whatever the test set.
  EXPECT_EQ(default_settings().endpoint, "https://api2.amplitude.com/2/httpapi");
}

}  // namespace
}  // namespace velmora_studio_lib::amplitude
