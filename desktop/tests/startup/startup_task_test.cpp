// The start-up task: its waits, the starts it stops early, and whole runs to
// `backend:initialized` against the real backend library in this process,
// with the fake uv, a Python runtime archive made here and loopback fakes
// for the package index.
#include "startup/startup_task.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <future>
#include <mutex>

#include "app/events/app_events.hpp"
#include "backend_client/corvane_client.hpp"
#include "common/children.hpp"
#include "common/loopback.hpp"
#include "common/temp_dir.hpp"
#include "core/async_runtime.hpp"
#include "core/cells.hpp"
#include "process/process.hpp"
#include "startup/backend_init.hpp"
#include "startup/installation_checks.hpp"
#include "startup/preflight_checks.hpp"
#include "startup/venv_migrations.hpp"
#include "support/fake_env_manager.hpp"
#include "support/fake_http_server.hpp"
#include "support/fake_shell.hpp"
#include "support/startup_fakes.hpp"
#include "util/logging.hpp"

namespace velmora_studio_lib::startup {
namespace {

namespace fs = std::filesystem;
using testing::unused_port;
using corvane::testing::read_file;
using corvane::testing::TempDir;
using corvane::testing::write_file;
using nlohmann::json;
using namespace std::chrono_literals;

// Counts the log records whose message contains `fragment`, each record at most once; the tests
// use it to count the connection attempts the health wait logs.
size_t count_logged(const corvane::log::CapturingLogger& log, std::string_view fragment) {
  size_t n = 0;
  for (const auto& record : log.records()) n += record.message.find(fragment) != std::string::npos;
  return n;
}

// The first wait finds the shared front-end flag unset and must sit out its whole limit. The
// second finds the flag set and returns at once, so its long limits never apply.
TEST(StartupWaits, FrontEndReadiness) {
  auto* log = corvane::log::capture();
  const auto began = std::chrono::steady_clock::now();
  // With a 5ms poll and a 60ms limit, the call returns false only after at least 60ms. The log
  // gives the limit in seconds, so 60ms prints as 0.06.
  EXPECT_FALSE(wait_for_frontend_ready(5ms, 60ms));
  EXPECT_GE(std::chrono::steady_clock::now() - began, 60ms);
  EXPECT_TRUE(log->contains("Frontend ready timeout after 0.06 seconds, proceeding anyway"));

  // FRONTEND_READY is a shared cell, so setting it here is seen by the next wait and by any later
  // code that reads it.
  FRONTEND_READY().set(true);
  log->clear();
  EXPECT_TRUE(wait_for_frontend_ready(10s, 60s));
  EXPECT_TRUE(log->contains("Frontend is ready, proceeding with startup"));
}

// The first half aims the client at a port nothing listens on. The 1ms interval and 7 attempts
// give seven logged attempts, an error that names the count, and exactly one initialization-failed
// event whose payload is that error. The second half aims at a live fake.
TEST(StartupWaits, BackendHealth) {
  auto* log = corvane::log::capture();
  corvane_client::GRPC_PORT().set(unused_port());
  testing::FakeAppHandle app;
  auto gave_up = wait_for_corvane(app, 1ms, 7);
  ASSERT_FALSE(gave_up);
  EXPECT_EQ(gave_up.error(), "corvane failed to start: timed out after 7 attempts");
  EXPECT_EQ(count_logged(*log, "Attempting to connect to Corvane at"), 7u);
  ASSERT_EQ(app.emitted().size(), 1u);
  EXPECT_EQ(app.emitted()[0].event, kInitializationFailedEvent);
  EXPECT_EQ(app.emitted()[0].payload, gave_up.error());

  // Any answer counts, whatever its status text.
  testing::FakeEnvManager backend;
  // Against the listening fake the first attempt succeeds. A success emits nothing, so the handle
  // still holds only the earlier failure event.
  corvane_client::GRPC_PORT().set(backend.port());
  EXPECT_TRUE(wait_for_corvane(app, 1ms, 7));
  EXPECT_EQ(app.emitted().size(), 1u);
}

// Stands in for the updater. `check` returns whatever `available` holds, so a test picks whether
// an update is offered. Installing always succeeds, and `restart` only counts its calls so the
// test can tell whether the start-up restarted.
class FakeUpdater final : public Updater {
 public:
  std::optional<AvailableUpdate> available;
  std::atomic<int> restarts{0};
  corvane::Result<std::optional<AvailableUpdate>, std::string> check(std::chrono::milliseconds) override {
    return available;
  }
  corvane::Result<void, std::string> download_and_install(const AvailableUpdate&) override { return {}; }
  void restart() override { ++restarts; }
};

// An installed application in a temporary tree: app data, the companion
// programs (the fake uv and a stand-in corvane), resources with the Python
// runtime archive and the service wheel.
class StartupTask : public ::testing::Test {
 protected:
  // Points HOME at the temporary root so anything resolved from it stays inside the tree. The
  // Python runtime archive, the wheel and an os-release file go under the tree, and the shared
  // cells the start-up reads get known values before each test.
  void SetUp() override {
    log_ = corvane::log::capture();
    setenv("HOME", root_.str().c_str(), 1);
    fs::create_directories(data());
    write_file(bin() / "corvane", "#!/bin/sh\n");
    fs::permissions(bin() / "corvane", fs::perms(0755));
    testing::write_python_runtime_archive(resources());
    write_file(resources() / "resources" / "src_backend-0.1.0-py3-none-any.whl", "");
    // The fake uv answers `--version` with a version line. A `server` call prints a start line and
    // then sleeps 60 seconds, so the service stays up until TearDown kills the process tree.
    uv_.set_rules(json::array({
        {{"match", {"--version"}}, {"stdout", "uv 0.9.2\n"}},
        {{"match", {"server"}}, {"stderr", "INFO:     Started server process [{pid}]\n"}, {"sleep", 60}},
    }));
    // The OS check reads this file through `preflight.checks.os_release`, so the result is the
    // same on any host.
    write_file(root_.path() / "os-release", "NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n");
    // The fresh-start test later expects this value in the service's environment.
    SESSION_ID().set("session-7");
    PREFLIGHT_ACKNOWLEDGED().set(false);
    // The shared app handle is set to the same fake the context hands out, so events are seen
    // wherever they are emitted.
    APP_HANDLE().set(app_);
  }

  // The order matters: the servers' stop functions run first, so the backend task can end and
  // `wait_idle` can return. Only after that are leftover children killed. The mutex guards
  // `stops_` against a hook that may still be appending.
  void TearDown() override {
    // The backend task ends once both servers are stopped; the service the
    // backend started goes with its process tree.
    std::lock_guard lock(stops_mutex_);
    for (auto& stop : stops_) stop();
    async_runtime::shared().wait_idle(10s);
    corvane::testing::kill_running_children();
  }

  fs::path data() const { return root_.path() / "app"; }
  fs::path bin() const { return root_.path() / "bin"; }
  fs::path resources() const { return root_.path() / "res"; }

  // Builds a context over the fixture's tree. A null installation means the default fake over
  // data, resources and bin. The timings are short, both preflight URLs point at the loopback
  // fakes, and the ports are fresh unused ones, so each run is quick and self-contained.
  StartupContext context(std::shared_ptr<const Installation> installation = nullptr) {
    StartupContext c;
    // The context takes `app_` as it is at this call, so a test that swaps `app_` first sends that
    // run's events to the new handle.
    c.app = app_;
    c.installation = installation ? installation
                                  : std::make_shared<testing::FakeInstallation>(data(), resources(), bin());
    // The factory always succeeds with the shared fake. Tests change `updater_->available`, not
    // the factory.
    c.updater = [this]() -> corvane::Result<std::shared_ptr<Updater>, UpdaterUnavailable> { return updater_; };
    c.projects = startup::client_project_backend();
    c.version = "0.0.60";
    c.timings.frontend_poll = 5ms;
    c.timings.frontend_limit = 5s;
    c.timings.health_interval = 20ms;
    c.timings.update = {1s, 10ms};
    c.preflight.checks.package_index_url = index_.url("");
    c.preflight.checks.file_host_url = files_.url("");
    // A recommended free space of 0 GiB lets the disk-space check pass whatever the machine has
    // free.
    c.preflight.checks.recommended_free_gib = 0;
    c.preflight.checks.os_release = root_.path() / "os-release";
    c.preflight.acknowledgement_poll = 5ms;
    c.backend.first_grpc_port = unused_port();
    c.backend.first_http_port = unused_port();
    c.backend.port_search.range = 50;
    // Each serve hook hands over a stop function for its server. `keep` stores it under the mutex
    // so TearDown can call every one.
    auto keep = [this](std::function<void()> stop) {
      std::lock_guard lock(stops_mutex_);
      stops_.push_back(std::move(stop));
    };
    // Both hooks record their stop, so TearDown stops both servers before waiting for the backend
    // task.
    c.backend.serve_hooks = {keep, keep};
    return c;
  }

  // The first emitted event of that name, waiting for it.
  bool wait_for_event(std::string_view event, std::chrono::milliseconds limit = 60s) {
    // Polls every 10ms until the event has been emitted or the limit passes. On timeout it returns
    // false rather than failing, so a test can assert either way.
    const auto until = std::chrono::steady_clock::now() + limit;
    while (app_->emitted(event).empty()) {
      if (std::chrono::steady_clock::now() >= until) return false;
      std::this_thread::sleep_for(10ms);
    }
    return true;
  }

  // The events other than log lines, "<event>: <payload>".
  std::vector<std::string> events() const {
    // Log-line events are left out so the sequences compare steadily. Each payload is read as a
    // string, which holds even for `backend:initialized`, whose JSON arrives as text.
    std::vector<std::string> out;
    for (const auto& e : app_->emitted()) {
      if (e.event == kLogLineEvent) continue;
      out.push_back(e.event + ": " + e.payload.get<std::string>());
    }
    return out;
  }

  // True when `expected` occurs in `actual` in this order (others between).
  static bool in_order(const std::vector<std::string>& actual, const std::vector<std::string>& expected) {
    size_t next = 0;
    for (const auto& item : actual) {
      if (next < expected.size() && item == expected[next]) ++next;
    }
    return next == expected.size();
  }

  // Declared before `uv_` because the fake uv is built from its path, and members are initialised
  // in declaration order.
  TempDir root_;
  testing::FakeUv uv_{root_.path() / "bin"};
  // Both loopback fakes answer 200, so the two network checks pass.
  testing::FakeHttpServer index_{200};
  testing::FakeHttpServer files_{200};
  std::shared_ptr<FakeUpdater> updater_ = std::make_shared<FakeUpdater>();
  std::shared_ptr<testing::FakeAppHandle> app_ = std::make_shared<testing::FakeAppHandle>();
  corvane::log::CapturingLogger* log_ = nullptr;
  std::mutex stops_mutex_;
  std::vector<std::function<void()>> stops_;
};

// Each case must stop the start-up before any backend work. It checks the exact events, the log
// line naming the block, and whether the updater restarted. Afterwards the runtime must be idle
// with no spawn logged and no HTTP port published.
TEST_F(StartupTask, StopsBeforeAnyBackendWhenTheInstallationCannotWork) {
  FRONTEND_READY().set(true);
  struct Case {
    const char* name;
    std::function<std::shared_ptr<const Installation>()> installation;
    bool update_installs;
    std::vector<std::string> events;
    std::string logged;
  };
  // A resources path under an AppTranslocation folder is the condition the first case expects to
  // block with the translocation error.
  const fs::path translocated = "/private/var/folders/AppTranslocation/X/Velmora Studio.app/Contents/Resources";
  const std::vector<Case> cases = {
      {"translocated",
       [&] { return std::make_shared<testing::FakeInstallation>(data(), translocated, bin()); }, false,
       {"backend:step-complete: Fresh install", "backend:app-translocation-error: Velmora Studio must be installed "
                                                "in the Applications folder to run. Quit Velmora Studio, drag it to "
                                                "your Applications folder, and launch it from there."},
       "Startup blocked due to AppTranslocation"},
      {"companion programs missing",
       [&] { return std::make_shared<testing::FakeInstallation>(data(), resources(), root_.path()); }, false,
       {"backend:step-complete: Fresh install",
        "backend:installation-incomplete: Velmora Studio installation is incomplete or corrupted. These "
        "companions are missing:\n- corvane (the environment manager): " + (root_.path() / "corvane").string() +
            "\n- uv (the Python package manager): " + (root_.path() / "uv").string() + "\n" +
            std::string(kBuildFromSourcePointer)},
       "Startup blocked due to missing sidecars"},
      {"an update installs", [] { return nullptr; }, true,
       {"backend:step-complete: Fresh install", "backend:step-complete: Checking for updates",
        "backend:step-complete: Downloading update", "backend:step-complete: Update installed. Restarting."},
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh handle per case keeps one case's events out of the next case's comparison.
    app_ = std::make_shared<testing::FakeAppHandle>();
    updater_->available = c.update_installs ? std::optional<AvailableUpdate>(AvailableUpdate{"0.0.61"}) : std::nullopt;
    log_->clear();
    // In these cases the call returns once it has stopped, so the events are compared straight
    // away without waiting.
    run_startup_sequence(context(c.installation()));
    EXPECT_EQ(events(), c.events);
    EXPECT_TRUE(log_->contains(c.logged));
    EXPECT_EQ(updater_->restarts.load(), c.update_installs ? 1 : 0);
  }
  ASSERT_TRUE(async_runtime::shared().wait_idle(10s));
  EXPECT_FALSE(log_->contains("Corvane spawn task started"));
  EXPECT_FALSE(CORVANE_HTTP_PORT().is_set());
}

// A first start on a fresh app data directory, every step succeeding, with
// one project of an earlier version to migrate.
TEST_F(StartupTask, FreshStartReachesBackendInitialized) {
  FRONTEND_READY().set(true);
  const fs::path project = data() / "uploads" / "p1";
  // The project's pyproject and its app.py with the old run block give the migrations work to do.
  // The later check for `use_reloader=False` shows that the run block was rewritten.
  write_file(project / "pyproject.toml", "[project]\nname = \"p1\"\ndependencies = [\"pandas>=2.2.3\"]\n");
  write_file(project / "app.py", "import os\nif __name__ == \"__main__\":\n    " +
                                     std::string(startup::OLD_RUN_BLOCK) + "\n");

  run_startup_sequence(context());
  // The backend comes up on another thread, so the test waits for its event and prints what was
  // sent if the wait runs out.
  ASSERT_TRUE(wait_for_event(kBackendInitializedEvent)) << ::testing::PrintToString(events());

  // Only the order of these is checked; other events may fall between them.
  const std::vector<std::string> expected = {
      "backend:step-complete: Fresh install",
      "backend:step-complete: Checking for updates",
      "backend:step-complete: Ensuring Python runtime",
      "backend:step-complete: Python runtime ready",
      "backend:step-complete: Running system checks",
      "backend:step-complete: Checking network connectivity",
      "backend:step-complete: Network connectivity check passed",
      "backend:step-complete: Checking disk space",
      "backend:step-complete: Disk space check passed",
      "backend:step-complete: Checking OS compatibility",
      "backend:step-complete: OS compatibility check passed",
      "backend:step-complete: Checking Python binary",
      "backend:step-complete: Python binary check passed",
      "backend:step-complete: Checking UV binary",
      "backend:step-complete: UV binary check passed",
      "backend:step-complete: Checking OpenSSL support",
      "backend:step-complete: OpenSSL support check passed",
      "backend:step-complete: System checks complete",
      "migration:project-venvs-started: Setting up 1 project environment...",
      "migration:project-venv-complete: Project environment ready",
      "migration:project-deps-started: Updating 1 project dependencies...",
      "migration:project-deps-complete: Project dependencies updated",
      "migration:tessal-packages-started: Checking projects for Tessal version updates...",
      "migration:tessal-packages-complete: Updated Tessal/Quillon versions for 0 projects",
      "migration:hot-reload-started: Updating 1 project configuration...",
      "migration:hot-reload-complete: Project configuration updated",
      "backend:step-complete: Starting backend",
  };
  const auto sent = events();
  EXPECT_TRUE(in_order(sent, expected)) << ::testing::PrintToString(sent);
  EXPECT_TRUE(app_->emitted(kInitializationFailedEvent).empty()) << ::testing::PrintToString(sent);
  // `rfind(prefix, 0) == 0` is a prefix test. The last event must be the hand-over, listing a
  // service on 127.0.0.1.
  EXPECT_EQ(sent.back().rfind("backend:initialized: {\"services\":[{\"host\":\"127.0.0.1\",\"port\":", 0), 0u)
      << sent.back();
  EXPECT_NE(sent.back().find("\"name\":\"src_backend\""), std::string::npos);

  // The backend ran in this process, on the ports it published.
  ASSERT_TRUE(CORVANE_HTTP_PORT().is_set());
  ASSERT_TRUE(CONNECTION_INFO().get().has_value());
  EXPECT_TRUE(fs::exists(data() / "python-runtime" / "python" / "bin" / "python3"));
  EXPECT_TRUE(fs::exists(data() / "environments" / "application_backend" / "pyproject.toml"));
  EXPECT_TRUE(fs::exists(project / ".venv"));
  EXPECT_NE(read_file(project / "app.py").find("use_reloader=False"), std::string::npos);
  EXPECT_FALSE(fs::exists(data() / ".preflight_test"));

  // The service got the desktop's variables without this process's
  // environment having changed.
  json service_call;
  // Takes the last recorded uv call whose argv includes `server`, the one that started the
  // service, and reads the environment uv was given.
  for (const auto& call : uv_.calls()) {
    if (std::find(call["argv"].begin(), call["argv"].end(), "server") != call["argv"].end()) service_call = call;
  }
  ASSERT_FALSE(service_call.is_null());
  EXPECT_EQ(service_call["env"]["SESSION_ID"], "session-7");
  EXPECT_EQ(service_call["env"]["VELMORA_STUDIO_VERSION"], "0.0.60");
  // SESSION_ID went only into the child's environment, never into this process's own.
  EXPECT_EQ(std::getenv("SESSION_ID"), nullptr);
}

// A further start of a set-up version skips the system checks; a damaged
// Python runtime and a failing migration do not stop the hand-over.
TEST_F(StartupTask, SubsequentStartGoesOnPastFailures) {
  FRONTEND_READY().set(true);
  // Recording the studio state marks this version as already checked, so the system checks are
  // skipped.
  ASSERT_TRUE(startup::write_studio_state(data()));
  // A runtime archive that is not gzip makes the Python step fail with the extraction error
  // expected below.
  write_file(resources() / "python-x86_64-unknown-linux-gnu.tar.gz", "not a gzip stream");
  // The project's environment cannot be made: uv refuses to create it.
  fs::create_directories(data() / "uploads" / "broken");
  // Only `uv venv` for the broken project fails, with exit 2. The service rule stays, so the
  // hand-over can still happen.
  uv_.set_rules(json::array({
      {{"match", {"venv", (data() / "uploads" / "broken").string()}}, {"exit", 2}, {"stderr", "error: no interpreter\n"}},
      {{"match", {"server"}}, {"stderr", "INFO:     Started server process [{pid}]\n"}, {"sleep", 60}},
  }));

  run_startup_sequence(context());
  ASSERT_TRUE(wait_for_event(kBackendInitializedEvent)) << ::testing::PrintToString(events());
  const auto sent = events();
  EXPECT_TRUE(in_order(sent, {"backend:step-complete: Subsequent startup",
                              "backend:step-complete: Checking for updates",
                              "backend:step-complete: Ensuring Python runtime",
                              "backend:step-complete: Python install failed: Failed to extract tarball: not in gzip format",
                              "migration:project-venv-complete: Failed to set up project environments",
                              "backend:step-complete: Starting backend"}))
      << ::testing::PrintToString(sent);
  // A one-item `in_order` that is false means that event was never sent.
  EXPECT_FALSE(in_order(sent, {"backend:step-complete: Running system checks"}));
  EXPECT_TRUE(log_->contains("Skipping preflight checks - same version already checked"));
  EXPECT_TRUE(log_->contains("Failed to install bundled Python: "));
}

// A backend whose initialisation fails never answers: the health wait gives
// up and nothing further runs. The backend's task reports its own failure
// on its own thread, before or after the give-up, so the events are read
// once it has ended; nothing after the first failure is a step.
TEST_F(StartupTask, BackendThatNeverAnswers) {
  // Making this directory is the only change to the fixture's tree before this run. The test
  // expects the backend's initialisation to fail with it in place.
  fs::create_directories(data() / ".corvane-metadata");
  auto c = context();
  c.timings.frontend_limit = 20ms;  // and the front end never signals
  c.timings.health_interval = 5ms;
  // Thirty attempts 5ms apart bound how long the health wait takes before it gives up.
  c.timings.health_attempts = 30;

  run_startup_sequence(c);
  // Waiting for the runtime to go idle lets the backend task's own failure reports land before the
  // events are read.
  ASSERT_TRUE(async_runtime::shared().wait_idle(60s)) << "the backend's task did not end";
  const auto sent = events();
  EXPECT_TRUE(in_order(sent, {"backend:step-complete: Fresh install", "backend:step-complete: Checking for updates"}));
  // Finds the first failure event. Every event after it must also be a failure, so no step follows
  // it.
  const auto first_failure = std::find_if(sent.begin(), sent.end(), [](const std::string& e) {
    return e.starts_with(std::string(kInitializationFailedEvent));
  });
  ASSERT_NE(first_failure, sent.end()) << ::testing::PrintToString(sent);
  for (auto later = first_failure; later != sent.end(); ++later) {
    EXPECT_TRUE(later->starts_with(std::string(kInitializationFailedEvent))) << ::testing::PrintToString(sent);
  }
  std::vector<std::string> failures;
  for (const auto& e : app_->emitted(kInitializationFailedEvent)) failures.push_back(e.payload.get<std::string>());
  // Three failures are expected: the give-up from the health wait, the backend's initialisation
  // error, and the task's report that wraps that same error.
  ASSERT_EQ(failures.size(), 3u) << ::testing::PrintToString(failures);
  const std::string gave_up = "corvane failed to start: timed out after 30 attempts";
  EXPECT_NE(std::find(failures.begin(), failures.end(), gave_up), failures.end());
  std::vector<std::string> backends_own;
  for (const auto& f : failures) {
    if (f != gave_up) backends_own.push_back(f);
  }
  // The backend's two reports keep their emitted order: the initialisation error comes first, then
  // the task failure that repeats it after a prefix.
  ASSERT_EQ(backends_own.size(), 2u);
  EXPECT_EQ(backends_own[0].rfind("Failed to initialize Corvane: ", 0), 0u) << backends_own[0];
  EXPECT_EQ(backends_own[1], "Corvane task failed: " + backends_own[0]);
  EXPECT_EQ(count_logged(*log_, "Attempting to connect to Corvane at"), 30u);
  EXPECT_TRUE(log_->contains("Frontend ready timeout after 0.02 seconds, proceeding anyway"));
  EXPECT_TRUE(log_->contains("Failed to wait for corvane: " + gave_up));
}

// The backend's task may fail after the backend answered (its HTTP server
// could not bind its port, say) while the system checks run: the checks end
// at the next one, no step follows the failure, and neither the migrations
// nor the hand-over run.
TEST_F(StartupTask, AFailureWhileTheChecksRunEndsTheStartUp) {
  FRONTEND_READY().set(true);
  const std::string failure = "Corvane servers error: Address already in use (os error 98)";
  // The hook runs inside `emit`, so the failure is emitted right after the network step is
  // reported. That puts the failure between the checks.
  app_->on_emit([&](const testing::FakeAppHandle::Emitted& e) {
    if (e.event == kStepCompleteEvent && e.payload == "Checking network connectivity") {
      emit_app_event(*app_, kInitializationFailedEvent, failure);
    }
  });

  // The call returns once the start-up has ended, so the events can be read with no wait.
  run_startup_sequence(context());
  const auto sent = events();
  ASSERT_GE(sent.size(), 2u);
  EXPECT_EQ(sent[sent.size() - 2], "backend:step-complete: Checking network connectivity")
      << ::testing::PrintToString(sent);
  EXPECT_EQ(sent.back(), std::string(kInitializationFailedEvent) + ": " + failure) << ::testing::PrintToString(sent);
  EXPECT_TRUE(log_->contains("The start-up has failed; the system checks end"));
  // The file-host fake got no request, so no check ran after the failure.
  EXPECT_TRUE(files_.received().empty()) << "a check ran after the failure";
  // Waits two seconds to make sure the hand-over never comes.
  EXPECT_FALSE(wait_for_event(kBackendInitializedEvent, 2s));
  EXPECT_FALSE(log_->contains("Initializing backend"));
  // The latest app event stays the failure, because nothing was emitted after it.
  EXPECT_EQ(LATEST_APP_EVENT().get(), (AppEvent{std::string(kInitializationFailedEvent), failure}));
}

}  // namespace
}  // namespace velmora_studio_lib::startup
