// The update check at start: every outcome of the updater, its time limit
// and the restart into an installed release.
#include "startup/update_check.hpp"

#include <gtest/gtest.h>

#include <glib.h>
#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <thread>

#include "app/events/app_events.hpp"
#include "common/hostile_files.hpp"
#include "common/temp_dir.hpp"
#include "shell/capability.hpp"
#include "shell/plugins/common/chosen_paths.hpp"
#include "shell/plugins/plugins.hpp"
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
    // The check's own transfers end with the wait for it. A check the wait
    // gave up on may not have begun yet on its own thread.
    if (c.prepare) {
      for (int i = 0; i < 500 && updater->given_limit_ms.load() < 0; ++i) std::this_thread::sleep_for(10ms);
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

// The record that holds a release back is the updater's own. A page that
// writes one naming the next release (through the file-system plugin, even
// at a path the save dialog was made to return) is refused, and that signed
// release installs as usual; the updater's record is its owner's only,
// whatever the umask.
TEST(UpdateCheck, APageCannotHoldBackARelease) {
  corvane::testing::TempDir data;
  const std::filesystem::path record = data.path() / kUpdateMemoryFile;
  testing::FakePluginHost host(shell::BaseDirectories{data.str(), "", "", "", (data.path() / "logs").string(), data.str()});
  auto chosen = std::make_shared<shell::plugins::common::ChosenPaths>();
  chosen->remember(record.string(), {"pdf"});
  auto files = shell::plugins::fs::init(chosen);
  host.attach(*files);
  const auto scopes = shell::authorize(shell::main_window_capability("api.identity.test"), "plugin:fs|write_file",
                                       shell::Caller{"main", "main", shell::ExecutionContext::Local})
                          .value();
  const std::string forged = R"({"version":"0.0.61"})";
  char* encoded = g_uri_escape_string(record.c_str(), nullptr, FALSE);
  const auto written = testing::call_plugin(*files, "write_file", shell::Json::binary({forged.begin(), forged.end()}),
                                            scopes, {{"path", encoded}, {"options", "{}"}});
  g_free(encoded);
  ASSERT_TRUE(written.has_value());
  EXPECT_TRUE(written->rejected);
  EXPECT_FALSE(std::filesystem::exists(record));

  auto updater = std::make_shared<FakeUpdater>();
  updater->check_answer = std::optional<AvailableUpdate>(AvailableUpdate{"0.0.61"});
  UpdaterFactory factory = [&]() -> corvane::Result<std::shared_ptr<Updater>, UpdaterUnavailable> {
    return std::shared_ptr<Updater>(updater);
  };
  testing::FakeAppHandle app;
  const mode_t umask_before = ::umask(0);
  const auto outcome = check_for_updates(app, factory, {5s, 0ms}, {record, "0.0.60"});
  ::umask(umask_before);
  EXPECT_EQ(outcome, UpdateOutcome::Restarting);
  EXPECT_EQ(updater->installs.load(), 1);
  EXPECT_EQ(std::filesystem::status(record).permissions(), std::filesystem::perms(0600));
}

// Whatever stands in place of the record, the check neither waits on it nor
// reads past the bound: what is no readable record holds nothing back, and
// what the user set up is read as it is.
TEST(UpdateCheck, EveryHostileKindInPlaceOfTheRecord) {
  corvane::log::capture();
  corvane::testing::TempDir data;
  for (const auto& [kind, name] : corvane::testing::hostile_kinds()) {
    const auto record = data.path() / std::to_string(static_cast<int>(kind)) / kUpdateMemoryFile;
    corvane::testing::HostilePlacement placed(kind, record, R"({"version":"0.0.61"})", kMaxUpdateMemoryBytes);
    auto updater = std::make_shared<FakeUpdater>();
    updater->check_answer = std::optional<AvailableUpdate>(AvailableUpdate{"0.0.61"});
    UpdaterFactory factory = [&]() -> corvane::Result<std::shared_ptr<Updater>, UpdaterUnavailable> {
      return std::shared_ptr<Updater>(updater);
    };
    testing::FakeAppHandle app;
    UpdateOutcome outcome = UpdateOutcome::Skipped;
    corvane::testing::expect_returns_within(
        [&] {
          corvane::testing::WithoutFileOverrides as_the_user;
          outcome = check_for_updates(app, factory, {5s, 0ms}, {record, "0.0.60"});
        },
        name);
    EXPECT_EQ(outcome, corvane::testing::holds_no_readable_file(kind) ? UpdateOutcome::Restarting
                                                                      : UpdateOutcome::AlreadyInstalled)
        << name;
  }
}

TEST(UpdateCheck, WithoutAPluggedUpdaterTheCheckIsSkipped) {
  auto* log = corvane::log::capture();
  testing::FakeAppHandle app;
  EXPECT_EQ(check_for_updates(app, updater_factory()), UpdateOutcome::Skipped);
  EXPECT_TRUE(log->contains("No update endpoints provided, skipping update check."));
}

}  // namespace
}  // namespace velmora_studio_lib::startup
