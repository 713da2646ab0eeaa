/*
 * Checks how startup steps are turned into text for the front end. A failure is emitted as a
 * step-complete event reading "<label>: <detail>", with the detail passed through whole even when
 * it contains its own colons, and it becomes the latest app event. Labels are checked for a sample
 * of step numbers, and for all kStartupStepCount steps they must be non-empty, free of ": " and
 * pairwise distinct.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/events/app_events.hpp"
#include "core/cells.hpp"
#include "startup/startup_step.hpp"
#include "support/fake_shell.hpp"

namespace velmora_studio_lib::startup {
namespace {

using testing::FakeAppHandle;

TEST(StartupSteps, FailureCarriesLabelAndWholeDetail) {
  FakeAppHandle app;
  emit_step_failure(app, StartupStep::SystemChecksFailed, "disk: 2 GB: too little");
  auto sent = app.emitted(kStepCompleteEvent);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].payload, "System checks failed: disk: 2 GB: too little");
  EXPECT_EQ(LATEST_APP_EVENT().get(),
            (AppEvent{"backend:step-complete", "System checks failed: disk: 2 GB: too little"}));
}

TEST(StartupSteps, LabelsByNumber) {
  const std::vector<std::pair<int, std::string>> cases = {
      {0, "Checking for updates"},        {2, "Update installed. Restarting."},
      {6, "Extracting Python runtime"},   {20, "Checking OS compatibility"},
      {29, "Checking OpenSSL support"},   {33, "System checks failed"},
      {34, "Installing dependencies"},    {35, "Downloading dependencies"},
      {36, "Starting backend"},           {42, "Backend ready"},
  };
  for (const auto& [number, text] : cases) {
    // Steps are made from plain integers, so the loop below covers every value from 0 to
    // kStartupStepCount - 1.
    EXPECT_EQ(label(static_cast<StartupStep>(number)), text) << number;
  }
  std::set<std::string_view> distinct;
  for (std::size_t i = 0; i < kStartupStepCount; ++i) {
    auto text = label(static_cast<StartupStep>(i));
    EXPECT_FALSE(text.empty());
    EXPECT_EQ(text.find(": "), std::string_view::npos) << text;  // the front end splits there
    distinct.insert(text);
  }
  EXPECT_EQ(distinct.size(), kStartupStepCount);
}

}  // namespace
}  // namespace velmora_studio_lib::startup
