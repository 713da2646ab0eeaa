/*
 * Tests how backend log messages become startup steps. startup_step_for maps one message to at
 * most one step, using fixed substrings and prefixes, and the first rule that holds decides.
 * watch_startup_step emits the label of a recognised step as a step-complete event and writes the
 * .studio state file once the backend is ready, even without an app handle. write_studio_state is
 * also tested alone: its layout, its time forms, its error text, and concurrent writers.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/lib.hpp"
#include "common/temp_dir.hpp"
#include "core/cells.hpp"
#include "grpc/server.hpp"
#include "startup/preflight_checks.hpp"
#include "startup/startup_step_watcher.hpp"
#include "support/fake_shell.hpp"
#include "telemetry/file_logger.hpp"
#include "util/logging.hpp"

namespace velmora_studio_lib::startup {
namespace {

using namespace std::chrono_literals;

TEST(StartupStepWatcher, MessagesToSteps) {
  struct Case {
    std::string message;
    std::optional<StartupStep> step;
  };
  // Resolved and Installed count only after a "[UV" prefix, and Resolved is tested before
  // Installed. The Uvicorn text is matched only with a capital U. An extraction message needs both
  // "Python" and "already extracted at:".
  const std::vector<Case> cases = {
      {"Starting Corvane gRPC server...", StartupStep::StartingEnvironmentManager},
      {"[GRPC] Attempting to bind and serve on: 127.0.0.1:50051", StartupStep::InitializingServices},
      {"Python 3.12.4 already extracted at: /data/python-runtime", StartupStep::PythonRuntimeReady},
      {"Python extracted successfully", StartupStep::PythonRuntimeReady},
      {"Python", std::nullopt},
      {"already extracted at: /x", std::nullopt},
      {"Starting PyPI connectivity check", StartupStep::CheckingNetworkConnectivity},
      {"[UV STDERR] Resolved 87 packages in 1.2s", StartupStep::DownloadingDependencies},
      {"[UV STDERR] Installed 87 packages in 3.4s", StartupStep::InstallingDependencies},
      {"Resolved 87 packages in 1.2s", std::nullopt},
      {"Installed 87 packages", std::nullopt},
      {"[UV STDOUT] Starting backend server on 127.0.0.1:9000", StartupStep::StartingBackendServer},
      {"Running migrations for sqlite:///db", StartupStep::RunningDatabaseMigrations},
      {"Completed migrations for sqlite:///db", StartupStep::MigrationsComplete},
      {"Corvane client connected successfully", StartupStep::ConnectingToServices},
      {"[UV STDERR] INFO:     Application startup complete.", StartupStep::FinalizingStartup},
      {"[UV STDERR] INFO:     Uvicorn running on http://127.0.0.1:9000", StartupStep::BackendReady},
      {"Environment initialization complete", StartupStep::BackendReady},
      {"uvicorn running on http://127.0.0.1:9000", std::nullopt},
      // The first test that holds decides.
      {"Starting Corvane gRPC server... Uvicorn running on", StartupStep::StartingEnvironmentManager},
      {"[UV Installed Resolved packages", StartupStep::DownloadingDependencies},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(startup_step_for(c.message), c.step) << c.message;
}

// The watcher against the backend itself: the records the gRPC server logs
// while it starts announce the two steps of the environment manager's start.
TEST(StartupStepWatcher, RecognisesTheGrpcServersStartRecords) {
  corvane::testing::TempDir dir;
  // The start launches a uv cache prune; this uv fails at once, so that the
  // prune is over before the test ends.
  const auto sidecar = dir.path() / "sidecar";
  std::filesystem::create_directories(sidecar);
  // A uv that exits 1 makes the cache prune fail at once, and the failure line logged for it marks
  // the prune as over.
  std::ofstream(sidecar / "uv") << "#!/bin/sh\nexit 1\n";
  std::filesystem::permissions(sidecar / "uv", std::filesystem::perms::owner_all);
  corvane::app::init_global_state(dir.path().string(), sidecar.string(), dir.path().string(), 0, "127.0.0.1");
  auto* log = corvane::log::capture();
  ASSERT_NE(log, nullptr);
  log->clear();

  corvane::grpc_server::GrpcStartOptions options;
  // Shuts the server down as soon as it listens, so start_grpc_server returns instead of serving.
  options.on_listening = [](corvane::grpc_server::GrpcServer& server) { server.shutdown(); };
  ASSERT_TRUE(corvane::grpc_server::start_grpc_server(std::nullopt, options).ok());
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  // Waits for the prune's failure line, for at most 10s, so the prune cannot outlive the test.
  while (!log->contains("Failed to get UV cache size") && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }

  std::vector<StartupStep> steps;
  for (const auto& record : log->records()) {
    // Only the gRPC server's own records count, so messages from other parts of the start cannot
    // add steps.
    if (record.target != std::string_view(corvane::grpc_server::LOG_TARGET)) continue;
    if (auto step = startup_step_for(record.message)) steps.push_back(*step);
  }
  EXPECT_EQ(steps, (std::vector<StartupStep>{StartupStep::StartingEnvironmentManager,
                                             StartupStep::InitializingServices}));
}

TEST(StartupStepWatcher, SendsTheLabelAloneAndWritesStudioStateWhenReady) {
  corvane::testing::TempDir dir;
  APP_DATA_DIR().set(dir.path());
  auto app = testing::install_app_handle();
  // The first rule wins, so this maps to StartingEnvironmentManager rather than BackendReady, and
  // no state is written yet.
  watch_startup_step("Starting Corvane gRPC server... Uvicorn running on");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / ".studio"));
  watch_startup_step("INFO: Uvicorn running on http://127.0.0.1:9000 (Press CTRL+C to quit)");
  // An unrecognised message emits nothing, which leaves exactly two steps.
  watch_startup_step("nothing to see");

  auto steps = app->emitted("backend:step-complete");
  ASSERT_EQ(steps.size(), 2u);
  EXPECT_EQ(steps[0].payload, "Starting environment manager");
  EXPECT_EQ(steps[1].payload, "Backend ready");
  EXPECT_EQ(LATEST_APP_EVENT().get(), (AppEvent{"backend:step-complete", "Backend ready"}));

  auto state = nlohmann::json::parse(corvane::testing::read_file(dir.path() / ".studio"));
  EXPECT_EQ(state["version"], "0.0.60");
  EXPECT_EQ(state["setup_completed"], true);
  // last_startup is written in UTC, so it always ends in +00:00.
  EXPECT_TRUE(state["last_startup"].get<std::string>().ends_with("+00:00"));
}

TEST(StartupStepWatcher, ReadyWithoutAppDataDirIsAnErrorButStillSent) {
  auto* log = corvane::log::capture();
  auto app = testing::install_app_handle();
  watch_startup_step("Environment initialization complete");
  ASSERT_EQ(app->emitted("backend:step-complete").size(), 1u);
  auto records = log->records();
  bool found = false;
  for (const auto& r : records) {
    if (r.message == "Cannot write studio state: APP_DATA_DIR not initialized") {
      // Set from the last matching record, so that record must be an error logged under the
      // library's target.
      found = r.level == corvane::log::Level::Error && r.target == "velmora_studio_lib";
    }
  }
  EXPECT_TRUE(found);
}

TEST(StartupStepWatcher, WithoutAHandleNothingIsSentButTheStateIsWritten) {
  corvane::testing::TempDir dir;
  APP_DATA_DIR().set(dir.path());
  watch_startup_step("Environment initialization complete");
  EXPECT_TRUE(std::filesystem::exists(dir.path() / ".studio"));
}

// The file is pretty-printed with two-space indents and no trailing newline. Time fractions drop
// trailing precision: none for a whole second, 3 digits for milliseconds, 6 for microseconds and 9
// for nanoseconds.
TEST(StudioState, FileLayoutAndTimeForms) {
  corvane::testing::TempDir dir;
  const auto base = std::chrono::sys_days{std::chrono::year{2025} / 3 / 14} + 9h + 26min + 53s;
  ASSERT_TRUE(startup::write_studio_state(dir.path(), base + 42ms));
  EXPECT_EQ(corvane::testing::read_file(dir.path() / ".studio"),
            "{\n  \"version\": \"0.0.60\",\n  \"setup_completed\": true,\n"
            "  \"last_startup\": \"2025-03-14T09:26:53.042+00:00\"\n}");

  const std::vector<std::pair<std::chrono::system_clock::duration, std::string>> forms = {
      {0ns, "2025-03-14T09:26:53+00:00"},
      {42ms, "2025-03-14T09:26:53.042+00:00"},
      {42us, "2025-03-14T09:26:53.000042+00:00"},
      {42ns, "2025-03-14T09:26:53.000000042+00:00"},
  };
  for (const auto& [offset, text] : forms) {
    EXPECT_EQ(startup::rfc3339_utc(base + offset), text);
  }
}

TEST(StudioState, UnwritableDirectoryGivesTheErrorText) {
  // The parent directory does not exist, so the write fails and returns the error text with its
  // fixed prefix.
  auto written = startup::write_studio_state("/nonexistent/velmora-test");
  ASSERT_FALSE(written.ok());
  EXPECT_TRUE(written.error().starts_with("Failed to write studio state file: ")) << written.error();
}

TEST(StudioState, SimultaneousWritesLeaveOneWholeState) {
  // Two "Backend ready" texts may be logged at the same moment; the state
  // lengths differ with the fraction digits of their times, so writes that
  // overlap in place would leave the tail of the longer one behind.
  corvane::testing::TempDir dir;
  const auto base = std::chrono::sys_days{std::chrono::year{2025} / 3 / 14} + 9h;
  // Twenty rounds of two threads each write 50 times, one with a whole-second time and one with
  // nine fraction digits. After every round the file must still parse as JSON.
  for (int round = 0; round < 20; ++round) {
    std::vector<std::thread> writers;
    for (auto fraction : {std::chrono::system_clock::duration(0ns),
                          std::chrono::system_clock::duration(42ns)}) {
      writers.emplace_back([&, fraction] {
        for (int i = 0; i < 50; ++i) {
          ASSERT_TRUE(startup::write_studio_state(dir.path(), base + fraction));
        }
      });
    }
    for (auto& writer : writers) writer.join();
    const std::string text = corvane::testing::read_file(dir.path() / ".studio");
    ASSERT_TRUE(nlohmann::json::accept(text)) << text;
  }
  // Nothing but the state itself is left in the directory.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                          std::filesystem::directory_iterator()),
            1);
}

}  // namespace
}  // namespace velmora_studio_lib::startup
