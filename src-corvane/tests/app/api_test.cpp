// The backend started in-process: initialisation from a configuration record
// and the two servers run together, the first failure stopping the other.
#include "app/api.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <future>

#include "common/loopback.hpp"
#include "metadata/store.hpp"
#include "support/sandbox.hpp"
#include "support/test_support.hpp"
#include "util/global_state.hpp"
#include "util/logging.hpp"

namespace corvane::app {
namespace {

namespace fs = std::filesystem;
namespace gs = util::global_state;
using corvane::testing::eventually;
using corvane::testing::port_accepts;
using corvane::testing::TempDir;
using namespace std::chrono_literals;

// A port nothing listens on right now (the kernel's pick, released).
uint16_t unused_port() {
  // Binds a loopback listener to get a port the kernel picks, then closes it. Another process
  // could take the port before the test uses it.
  auto listener = corvane::testing::listen_on_loopback();
  ::close(listener.fd);
  return listener.port;
}

// SetUp captures log records for every test. dir_ gives each test its own root for the app,
// sidecar and res paths.
class CorvaneApi : public ::testing::Test {
 protected:
  void SetUp() override { log_ = log::capture(); }

  // The fields are app data, sidecar and resources paths, host, gRPC port and HTTP port, in the
  // order the first test checks them.
  CorvaneConfig config(uint16_t grpc_port, uint16_t http_port) const {
    return CorvaneConfig{(dir_.path() / "app").string(), (dir_.path() / "sidecar").string(),
                         (dir_.path() / "res").string(), "127.0.0.1", grpc_port, http_port};
  }

  // Keeps only the api target's messages, in the order they were logged, so a test can compare the
  // exact sequence.
  std::vector<std::string> api_messages() const {
    std::vector<std::string> out;
    for (const auto& record : log_->records()) {
      if (record.target == LOG_TARGET) out.push_back(record.message);
    }
    return out;
  }

  TempDir dir_;
  log::CapturingLogger* log_ = nullptr;
};

// Checks that every setting is stored, that the metadata records this process's pid, and that the
// global database file is created under app/databases.
TEST_F(CorvaneApi, InitializeStoresTheSettingsClaimsMetadataAndMigrates) {
  auto done = initialize(config(50123, 8123));
  ASSERT_TRUE(done) << done.error();

  const fs::path app = dir_.path() / "app";
  EXPECT_EQ(gs::get_app_data_path(), app.string());
  EXPECT_EQ(gs::get_sidecar_path(), (dir_.path() / "sidecar").string());
  EXPECT_EQ(gs::get_resources_path(), (dir_.path() / "res").string());
  EXPECT_EQ(gs::get_grpc_host(), "127.0.0.1");
  EXPECT_EQ(gs::get_grpc_port(), 50123);
  EXPECT_EQ(HTTP_PORT().get(), 8123);
  auto stored = metadata::read_env_data();
  ASSERT_TRUE(stored.ok());
  EXPECT_EQ(stored->corvane.pid, static_cast<uint32_t>(::getpid()));
  EXPECT_TRUE(fs::exists(app / "databases" / "velmora_studio.db"));

  // The line of 38 "=" closes the banner before the migration messages.
  const std::vector<std::string> expected = {
      "=== Corvane Library Initialization ===",
      "App Data Path: " + app.string(),
      "Sidecar Path: " + (dir_.path() / "sidecar").string(),
      "Resources Path: " + (dir_.path() / "res").string(),
      "gRPC Host: 127.0.0.1",
      "gRPC Port: 50123",
      "HTTP Port: 8123",
      std::string(38, '='),
      "Initializing database migrations...",
      "Global database migrations completed",
      "Project database migrations completed",
      "Database initialized successfully",
  };
  EXPECT_EQ(api_messages(), expected);
}

TEST_F(CorvaneApi, InitializeFailures) {
  // Each prepare step puts a directory where a file is expected, making one initialisation step
  // fail. An empty error_prefix matches any error, because every string starts with "".
  struct Case {
    const char* name;
    std::function<void(const fs::path& app)> prepare;
    bool succeeds;
    std::string error_prefix;
    std::string logged;
  };
  const std::vector<Case> cases = {
      {"metadata file unreadable",
       [](const fs::path& app) { fs::create_directories(app / ".corvane-metadata"); }, false, "",
       "Failed to initialize Corvane metadata file: "},
      {"global database unusable",
       [](const fs::path& app) { fs::create_directories(app / "databases" / "velmora_studio.db"); }, false,
       "Failed to run global migrations: ", "Failed to run global migrations: "},
      {"one project database unusable",
       [](const fs::path& app) {
         // A broken project database is only warned about, and initialisation still reports
         // success.
         fs::create_directories(app / "databases" / "projects" / "broken" / "project.db");
       },
       true, "", "Some project database migrations failed, but continuing with startup"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path app = dir.path() / "app";
    fs::create_directories(app);
    c.prepare(app);
    log_->clear();
    // The empty sidecar and resources paths and ports 1 and 2 are never used, because no server is
    // started in this test.
    auto done = initialize(CorvaneConfig{app.string(), "", "", "127.0.0.1", 1, 2});
    EXPECT_TRUE(log_->contains(c.logged));
    EXPECT_EQ(log_->contains("Database initialized successfully"), c.succeeds);
    ASSERT_EQ(done.ok(), c.succeeds);
    if (!c.succeeds) {
      // rfind with position 0 tests whether the error starts with the prefix.
      EXPECT_EQ(done.error().rfind(c.error_prefix, 0), 0u) << done.error();
    }
  }
}

// Both servers listen; stopping both ends run_servers with success.
TEST_F(CorvaneApi, ServersRunTogetherUntilBothEnd) {
  ASSERT_TRUE(initialize(config(unused_port(), unused_port())));
  std::promise<std::function<void()>> grpc_stop;
  std::promise<std::function<void()>> http_stop;
  // Each hook receives that server's stop function once it runs, and the promises hand both
  // functions to the test thread.
  ServeHooks hooks{[&](std::function<void()> stop) { grpc_stop.set_value(std::move(stop)); },
                   [&](std::function<void()> stop) { http_stop.set_value(std::move(stop)); }};
  auto served = std::async(std::launch::async, [&] { return run_servers(hooks); });

  auto stop_grpc = grpc_stop.get_future().get();
  auto stop_http = http_stop.get_future().get();
  EXPECT_TRUE(port_accepts(gs::get_grpc_port()));
  EXPECT_TRUE(port_accepts(HTTP_PORT().get()));
  stop_grpc();
  // After only gRPC is stopped, run_servers must still be running 200 ms later.
  ASSERT_EQ(served.wait_for(200ms), std::future_status::timeout) << "one server ended, the other still runs";
  stop_http();
  auto outcome = served.get();
  EXPECT_TRUE(outcome);
  EXPECT_TRUE(log_->contains("Both servers completed successfully"));
}

// A port held by another program: that server's error ends run_servers and
// the other server stops accepting connections.
TEST_F(CorvaneApi, FirstServerFailureStopsTheOther) {
  for (const bool http_taken : {true, false}) {
    SCOPED_TRACE(http_taken ? "HTTP port taken" : "gRPC port taken");
    auto held = corvane::testing::listen_on_loopback();
    const uint16_t free_port = unused_port();
    ASSERT_TRUE(initialize(http_taken ? config(free_port, held.port) : config(held.port, free_port)));
    log_->clear();
    auto outcome = run_servers();
    ::close(held.fd);
    ASSERT_FALSE(outcome);
    if (http_taken) {
      EXPECT_NE(outcome.error().find("Address already in use"), std::string::npos) << outcome.error();
    } else {
      // The gRPC error text is compared exactly, while the HTTP error only has to contain the OS
      // message.
      EXPECT_EQ(outcome.error(), "transport error: Address already in use (os error 98)");
    }
    EXPECT_TRUE(log_->contains("Server error: " + outcome.error()));
    // Whether the survivor got to listen before the failure or not, it does
    // not accept connections afterwards.
    EXPECT_TRUE(eventually([&] { return !port_accepts(free_port); }, 5s));
  }
}

}  // namespace
}  // namespace corvane::app
