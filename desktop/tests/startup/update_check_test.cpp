// The update check at start: every outcome of the updater, its time limit
// and the restart into an installed release.
#include "startup/update_check.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <thread>

#include "app/events/app_events.hpp"
#include "common/temp_dir.hpp"
#include "support/fake_shell.hpp"
#include "util/logging.hpp"

namespace velmora_studio_lib::startup {
namespace {

using namespace std::chrono_literals;

class FakeUpdater final : public Updater {
 public:
  corvane::Result<std::optional<AvailableUpdate>, std::string> check_answer = std::optional<AvailableUpdate>();
  corvane::Result<void, std::string> install_answer;
  std::chrono::milliseconds check_delay{0};
  std::atomic<int> installs{0};
  std::atomic<int> restarts{0};
  std::atomic<int64_t> given_limit_ms{-1};

  corvane::Result<std::optional<AvailableUpdate>, std::string> check(std::chrono::milliseconds limit) override {
    given_limit_ms = limit.count();
    std::this_thread::sleep_for(check_delay);
    return check_answer;
  }
  corvane::Result<void, std::string> download_and_install(const AvailableUpdate&) override {
    ++installs;
    return install_answer;
  }
  void restart() override { ++restarts; }
};

std::vector<std::string> steps(const testing::FakeAppHandle& app) {
  std::vector<std::string> out;
  for (const auto& e : app.emitted(kStepCompleteEvent)) out.push_back(e.payload.get<std::string>());
  return out;
}

TEST(UpdateCheck, ReactsToEveryOutcome) {
  auto* log = corvane::log::capture();
  // Only the hanging check meets its limit; the others get one a loaded
  // machine cannot reach, since their check answers at once.
  const UpdateTimings hanging_timings{100ms, 10ms};
  const UpdateTimings timings{10s, 10ms};
  const AvailableUpdate newer{"0.0.61"};
  struct Case {
    const char* name;
    std::function<void(FakeUpdater&)> prepare;  // none: no updater can be built
    // Why no updater could be built (used when `prepare` is empty). Plain
    // fields rather than an UpdaterUnavailable: GCC 12 at -O3 takes the
    // string inside such a member of this table for uninitialised, a false
    // report that stops a Release build.
    bool no_endpoints;
    const char* unavailable_text;
    UpdateOutcome outcome;
    std::string logged;
    std::vector<std::string> steps;
    int restarts;
  };
  const std::vector<Case> cases = {
      {"no update endpoint", nullptr, true, "EmptyEndpoints", UpdateOutcome::Skipped,
       "No update endpoints provided, skipping update check.", {}, 0},
      {"updater not buildable", nullptr, false, "InvalidPublicKey", UpdateOutcome::Skipped,
       "Failed to get updater: InvalidPublicKey", {}, 0},
      {"check hangs", [](FakeUpdater& u) { u.check_delay = 2s; }, false, "", UpdateOutcome::TimedOut,
       "Updater check timed out after 0.1 seconds", {}, 0},
      {"check fails", [](FakeUpdater& u) { u.check_answer = corvane::err(std::string("Network(timeout)")); }, false, "",
       UpdateOutcome::CheckFailed, "Updater check failed: Network(timeout)", {}, 0},
      {"no newer release", [](FakeUpdater&) {}, false, "", UpdateOutcome::NoUpdate, "No update available.", {}, 0},
      {"install fails",
       [&](FakeUpdater& u) {
         u.check_answer = std::optional<AvailableUpdate>(newer);
         u.install_answer = corvane::err(std::string("SignatureMismatch"));
       },
       false, "", UpdateOutcome::InstallFailed,
       "Update download/install failed; continuing without restart: SignatureMismatch", {"Downloading update"}, 0},
      {"installs", [&](FakeUpdater& u) { u.check_answer = std::optional<AvailableUpdate>(newer); }, false, "",
       UpdateOutcome::Restarting, "", {"Downloading update", "Update installed. Restarting."}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto updater = std::make_shared<FakeUpdater>();
    if (c.prepare) c.prepare(*updater);
    UpdaterFactory factory = [&]() -> corvane::Result<std::shared_ptr<Updater>, UpdaterUnavailable> {
      if (!c.prepare) return corvane::err(UpdaterUnavailable{c.no_endpoints, c.unavailable_text});
      return std::shared_ptr<Updater>(updater);
    };
    testing::FakeAppHandle app;
    log->clear();
    const auto began = std::chrono::steady_clock::now();
    const UpdateTimings& used = c.outcome == UpdateOutcome::TimedOut ? hanging_timings : timings;
    EXPECT_EQ(check_for_updates(app, factory, used), c.outcome);
    if (c.outcome == UpdateOutcome::TimedOut) {
      EXPECT_LT(std::chrono::steady_clock::now() - began, 1s) << "the limit ends the wait, not the check";
    }
    EXPECT_TRUE(log->contains(c.logged)) << c.logged;
    EXPECT_EQ(steps(app), c.steps);
    EXPECT_EQ(updater->restarts.load(), c.restarts);
    // The check's own transfers end with the wait for it.
    if (c.prepare) {
      EXPECT_EQ(updater->given_limit_ms.load(), used.check_limit.count());
    }
  }
}

// A release whose program still reports the old version after the restart
// is installed once, not at every start; once a start reports the release's
// version, the memory is gone and a later release installs as usual.
TEST(UpdateCheck, ARestartThatDidNotTakeIsNotInstalledAgain) {
  auto* log = corvane::log::capture();
  corvane::testing::TempDir data;
  const UpdateTimings timings{5s, 0ms};
  auto updater = std::make_shared<FakeUpdater>();
  UpdaterFactory factory = [&]() -> corvane::Result<std::shared_ptr<Updater>, UpdaterUnavailable> {
    return std::shared_ptr<Updater>(updater);
  };
  const UpdateMemory old_program{data.path() / kUpdateMemoryFile, "0.0.60"};
  testing::FakeAppHandle app;

  updater->check_answer = std::optional<AvailableUpdate>(AvailableUpdate{"0.0.61"});
  EXPECT_EQ(check_for_updates(app, factory, timings, old_program), UpdateOutcome::Restarting);
  for (int start = 0; start < 3; ++start) {
    log->clear();
    EXPECT_EQ(check_for_updates(app, factory, timings, old_program), UpdateOutcome::AlreadyInstalled);
    EXPECT_TRUE(log->contains(
        "Update 0.0.61 was installed before, but this program still reports version 0.0.60; not installing it again"));
  }
  EXPECT_EQ(updater->installs.load(), 1);

  updater->check_answer = std::optional<AvailableUpdate>(AvailableUpdate{"0.0.62"});
  EXPECT_EQ(check_for_updates(app, factory, timings, old_program), UpdateOutcome::Restarting);
  EXPECT_EQ(updater->installs.load(), 2);

  updater->check_answer = std::optional<AvailableUpdate>();
  EXPECT_EQ(check_for_updates(app, factory, timings, {old_program.file, "0.0.62"}), UpdateOutcome::NoUpdate);
  EXPECT_FALSE(std::filesystem::exists(old_program.file));
}

TEST(UpdateCheck, WithoutAPluggedUpdaterTheCheckIsSkipped) {
  auto* log = corvane::log::capture();
  testing::FakeAppHandle app;
  EXPECT_EQ(check_for_updates(app, updater_factory()), UpdateOutcome::Skipped);
  EXPECT_TRUE(log->contains("No update endpoints provided, skipping update check."));
}

}  // namespace
}  // namespace velmora_studio_lib::startup
