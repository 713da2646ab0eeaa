/*
 * Tests emit_app_event and emit_log_line against a fake app handle. The fake records every emitted
 * event and can be told to refuse a name. An app event is kept as the latest event, sent to the
 * page with its payload as a JSON string, and logged for tracking. An optional fourth argument
 * stands in for the payload in the tracking log. Once an initialization failure has gone out, only
 * further failures are kept and sent; anything else returns false. Log lines are only sent, never
 * kept or tracked.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "app/events/app_events.hpp"
#include "core/cells.hpp"
#include "support/fake_shell.hpp"
#include "util/logging.hpp"

namespace velmora_studio_lib {
namespace {

using shell::Json;
using testing::FakeAppHandle;

TEST(AppEvents, AppEventIsKeptSentAndTracked) {
  auto* log = corvane::log::capture();
  FakeAppHandle app;
  // The second emit replaces the first as the latest event.
  emit_app_event(app, "backend:initialized", "{}");
  emit_app_event(app, "custom:b", "payload \"b\"");

  EXPECT_EQ(LATEST_APP_EVENT().get(), (AppEvent{"custom:b", "payload \"b\""}));
  auto sent = app.emitted();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].event, "backend:initialized");
  EXPECT_EQ(sent[0].payload, Json("{}"));  // the payload travels as a JSON string
  EXPECT_TRUE(log->contains("Event `custom:b` with payload `payload \"b\"`"));
}

// The page is told the user's paths; analytics only what stands for them.
TEST(AppEvents, AnEventNamingTheUsersFilesIsTrackedWithoutThem) {
  auto* log = corvane::log::capture();
  FakeAppHandle app;
  const std::string named = "Cannot read \"/home/someone/secret/project.db\"";
  // The fourth argument is what the tracking log records in place of the payload. The path
  // therefore reaches the page but not the log.
  EXPECT_TRUE(emit_app_event(app, "custom:named", named, "unreadable"));
  EXPECT_EQ(LATEST_APP_EVENT().get(), (AppEvent{"custom:named", named}));
  ASSERT_EQ(app.emitted("custom:named").size(), 1u);
  EXPECT_EQ(app.emitted("custom:named")[0].payload, Json(named));
  EXPECT_TRUE(log->contains("Event `custom:named` with payload `unreadable`"));
  EXPECT_FALSE(log->contains("/home/someone/secret"));
}

TEST(AppEvents, RefusedEventIsStillKeptAndTracked) {
  auto* log = corvane::log::capture();
  FakeAppHandle app;
  // The fake now reports an error for this name. The event must still be kept and tracked, and the
  // error logged.
  app.refuse("bad event", "invalid event name");
  emit_app_event(app, "bad event", "x");
  EXPECT_EQ(LATEST_APP_EVENT().get(), (AppEvent{"bad event", "x"}));
  EXPECT_TRUE(log->contains("Error emitting event `bad event`: invalid event name"));
  EXPECT_TRUE(log->contains("Event `bad event` with payload `x`"));
}

// A failed start-up stays failed: after the failure only failures are kept
// and sent; a later step is neither, and its emitter hears so.
TEST(AppEvents, NothingButFailuresFollowAFailure) {
  auto* log = corvane::log::capture();
  FakeAppHandle app;
  // startup_failed is false until an initialization failure is emitted.
  EXPECT_TRUE(emit_app_event(app, kStepCompleteEvent, "Ensuring Python runtime"));
  EXPECT_FALSE(startup_failed());
  EXPECT_TRUE(emit_app_event(app, kInitializationFailedEvent, "Corvane servers error: gone"));
  EXPECT_TRUE(startup_failed());
  // After the failure, both a later step and an initialized event return false, and neither is
  // sent, kept nor tracked.
  for (const auto& [event, payload] : {std::pair{kStepCompleteEvent, "Python runtime ready"},
                                       std::pair{std::string_view("backend:initialized"), "{}"}}) {
    EXPECT_FALSE(emit_app_event(app, event, payload)) << event;
  }
  // A second failure still gets through and becomes the latest event.
  EXPECT_TRUE(emit_app_event(app, kInitializationFailedEvent, "Corvane task failed: Corvane servers error: gone"));

  std::vector<std::string> sent;
  for (const auto& e : app.emitted()) sent.push_back(e.event + ": " + e.payload.get<std::string>());
  EXPECT_EQ(sent, (std::vector<std::string>{"backend:step-complete: Ensuring Python runtime",
                                            "backend:initialization-failed: Corvane servers error: gone",
                                            "backend:initialization-failed: Corvane task failed: Corvane servers "
                                            "error: gone"}));
  // second is the payload of the kept event pair.
  EXPECT_EQ(LATEST_APP_EVENT().get()->second, "Corvane task failed: Corvane servers error: gone");
  EXPECT_FALSE(log->contains("Event `backend:step-complete` with payload `Python runtime ready`"));
}

TEST(AppEvents, LogLineIsNeitherKeptNorTracked) {
  auto* log = corvane::log::capture();
  FakeAppHandle app;
  // A log line leaves LATEST_APP_EVENT unset and writes no tracking line.
  emit_log_line(app, "hello");
  EXPECT_FALSE(LATEST_APP_EVENT().get().has_value());
  ASSERT_EQ(app.emitted(kLogLineEvent).size(), 1u);
  EXPECT_EQ(app.emitted(kLogLineEvent)[0].payload, "hello");
  EXPECT_FALSE(log->contains("Event `"));

  // A refused log line only logs the emit error.
  app.refuse(std::string(kLogLineEvent), "closed");
  emit_log_line(app, "again");
  EXPECT_TRUE(log->contains("Error emitting event `backend:log-line`: closed"));
}

}  // namespace
}  // namespace velmora_studio_lib
