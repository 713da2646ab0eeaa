/*
 * Checks that each of the three zoom menu ids becomes one window event with a null payload, while
 * every other id emits nothing, even near matches that differ only in dash or letter case. It also
 * checks that an emit the window refuses is logged as a warning under the menu handler's target.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/menu_handler.hpp"
#include "core/cells.hpp"
#include "support/fake_shell.hpp"
#include "util/logging.hpp"

namespace velmora_studio_lib {
namespace {

using testing::FakeAppHandle;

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
  // Handling menu items never fills LATEST_APP_EVENT, so the cell is still empty after all cases.
  EXPECT_FALSE(LATEST_APP_EVENT().get().has_value());
}

TEST(MenuHandler, RefusedZoomEventIsAWarning) {
  auto* log = corvane::log::capture();
  FakeAppHandle app;
  // The fake handle fails only this event name, with the given reason, which the expected message
  // quotes after the colon.
  app.refuse("zoom-out", "no window");
  menu_handler::handle_menu_event(app, {"zoom_out"});
  auto records = log->records();
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records.back().level, corvane::log::Level::Warn);
  EXPECT_EQ(records.back().target, "velmora_studio_lib::menu_handler");
  EXPECT_EQ(records.back().message, "Failed to emit zoom-out event: no window");
}

}  // namespace
}  // namespace velmora_studio_lib
