/*
 * Tests how app events reach the front end through a FakeAppHandle, which records every emitted
 * event and can be told to refuse a named one. emit_app_event sends an event, stores it as the
 * latest event and logs it, even when the handle refuses it. emit_step_failure joins a startup
 * step's label and its detail into one step-complete event. emit_log_line sends without storing or
 * logging the send. Menu zoom items become events with a null payload, and every startup step has
 * a distinct, non-empty label with no ": " in it.
 */
#include <gtest/gtest.h>

#include "app_events.hpp"
#include "cells.hpp"
#include "menu_handler.hpp"
#include "startup_step.hpp"
#include "support/fake_shell.hpp"
#include "util/logging.hpp"

namespace velmora_studio_lib {
namespace {

using shell::Json;
using testing::FakeAppHandle;

// Two events in a row: the latest-event cell must hold only the second, while the handle saw both,
// in emission order.
TEST(AppEvents, AppEventIsKeptSentAndTracked) {
  auto* log = corvane::log::capture();
  FakeAppHandle app;
  emit_app_event(app, "backend:initialized", "{}");
  emit_app_event(app, "custom:b", "payload \"b\"");

  EXPECT_EQ(LATEST_APP_EVENT().get(), (AppEvent{"custom:b", "payload \"b\""}));
  auto sent = app.emitted();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].event, "backend:initialized");
  EXPECT_EQ(sent[0].payload, Json("{}"));  // the payload travels as a JSON string
  // The log line quotes the payload as given, with its inner quotes left unescaped.
  EXPECT_TRUE(log->contains("Event `custom:b` with payload `payload \"b\"`"));
}

// A refusal by the handle is logged as an error, yet the event is still stored as the latest one
// and still gets its ordinary "Event" log line.
TEST(AppEvents, RefusedEventIsStillKeptAndTracked) {
  auto* log = corvane::log::capture();
  FakeAppHandle app;
  app.refuse("bad event", "invalid event name");
  emit_app_event(app, "bad event", "x");
  EXPECT_EQ(LATEST_APP_EVENT().get(), (AppEvent{"bad event", "x"}));
  EXPECT_TRUE(log->contains("Error emitting event `bad event`: invalid event name"));
  EXPECT_TRUE(log->contains("Event `bad event` with payload `x`"));
}

TEST(AppEvents, StepFailureCarriesLabelAndWholeDetail) {
  FakeAppHandle app;
  // The detail itself contains ": ", so only the first ": " separates label from detail, and the
  // payload keeps all of the detail after the label.
  emit_step_failure(app, StartupStep::SystemChecksFailed, "disk: 2 GB: too little");
  auto sent = app.emitted(kStepCompleteEvent);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].payload, "System checks failed: disk: 2 GB: too little");
  EXPECT_EQ(LATEST_APP_EVENT().get(),
            (AppEvent{"backend:step-complete", "System checks failed: disk: 2 GB: too little"}));
}

// Log lines skip both the latest-event cell and the "Event `...`" log line, but a refused send is
// still logged as an error.
TEST(AppEvents, LogLineIsNeitherKeptNorTracked) {
  auto* log = corvane::log::capture();
  FakeAppHandle app;
  emit_log_line(app, "hello");
  EXPECT_FALSE(LATEST_APP_EVENT().get().has_value());
  ASSERT_EQ(app.emitted(kLogLineEvent).size(), 1u);
  EXPECT_EQ(app.emitted(kLogLineEvent)[0].payload, "hello");
  EXPECT_FALSE(log->contains("Event `"));

  // The second half refuses the log-line event itself, checking that its failure reaches the error
  // log.
  app.refuse(std::string(kLogLineEvent), "closed");
  emit_log_line(app, "again");
  EXPECT_TRUE(log->contains("Error emitting event `backend:log-line`: closed"));
}

// Only the exact ids zoom_in, zoom_out and zoom_reset map to events; the hyphenated and
// capitalised variants and an unrelated id such as quit emit nothing, so the match is exact and
// case-sensitive.
TEST(MenuHandler, ZoomItemsBecomeEventsWithNullPayload) {
  struct Case {
    std::string id;
    std::optional<std::string> event;
  };
  const std::vector<Case> cases = {
      {"zoom_in", "zoom-in"}, {"zoom_out", "zoom-out"}, {"zoom_reset", "zoom-reset"},
      {"zoom-reset", std::nullopt}, {"Zoom_In", std::nullopt}, {"quit", std::nullopt},
  };
  for (const auto& c : cases) {
    // A fresh handle per case keeps emitted() to that case's events alone.
    FakeAppHandle app;
    menu_handler::handle_menu_event(app, {c.id});
    auto sent = app.emitted();
    if (!c.event) {
      EXPECT_TRUE(sent.empty()) << c.id;
      continue;
    }
    ASSERT_EQ(sent.size(), 1u) << c.id;
    EXPECT_EQ(sent[0].event, *c.event);
    EXPECT_TRUE(sent[0].payload.is_null());
  }
  // Menu events are sent without touching the latest-event cell.
  EXPECT_FALSE(LATEST_APP_EVENT().get().has_value());
}

// A zoom event that cannot be sent is logged at Warn level under the menu_handler target, not as
// the error line that emit_app_event writes.
TEST(MenuHandler, RefusedZoomEventIsAWarning) {
  auto* log = corvane::log::capture();
  FakeAppHandle app;
  app.refuse("zoom-out", "no window");
  menu_handler::handle_menu_event(app, {"zoom_out"});
  auto records = log->records();
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records.back().level, corvane::log::Level::Warn);
  EXPECT_EQ(records.back().target, "velmora_studio_lib::menu_handler");
  EXPECT_EQ(records.back().message, "Failed to emit zoom-out event: no window");
}

// Spot-checks labels at chosen enum numbers, then walks every value from 0 to kStartupStepCount -
// 1.
TEST(StartupSteps, LabelsByNumber) {
  const std::vector<std::pair<int, std::string>> cases = {
      {0, "Checking for updates"},        {2, "Update installed. Restarting."},
      {6, "Extracting Python runtime"},   {20, "Checking OS compatibility"},
      {29, "Checking OpenSSL support"},   {33, "System checks failed"},
      {34, "Installing dependencies"},    {35, "Downloading dependencies"},
      {36, "Starting backend"},           {42, "Backend ready"},
  };
  for (const auto& [number, text] : cases) {
    // The casts rely on StartupStep's numeric values, so renumbering the enum changes which label
    // each case meets.
    EXPECT_EQ(label(static_cast<StartupStep>(number)), text) << number;
  }
  std::set<std::string_view> distinct;
  for (std::size_t i = 0; i < kStartupStepCount; ++i) {
    auto text = label(static_cast<StartupStep>(i));
    EXPECT_FALSE(text.empty());
    EXPECT_EQ(text.find(": "), std::string_view::npos) << text;  // the front end splits there
    distinct.insert(text);
  }
  // A set as large as kStartupStepCount means no two steps share a label.
  EXPECT_EQ(distinct.size(), kStartupStepCount);
}

}  // namespace
}  // namespace velmora_studio_lib
