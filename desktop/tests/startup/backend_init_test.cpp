// The backend's initialisation: the application's Python service environment
// created through gRPC, its address stored and announced.
#include "startup/backend_init.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include "app/events/app_events.hpp"
#include "backend_client/corvane_client.hpp"
#include "common/loopback.hpp"
#include "core/cells.hpp"
#include "startup/backend_start.hpp"
#include "support/fake_env_manager.hpp"
#include "support/fake_shell.hpp"
#include "util/logging.hpp"

namespace velmora_studio_lib::startup {
namespace {

corvane::EnvironmentConnectionInformation answer(std::vector<std::pair<int, std::optional<std::string>>> services) {
  corvane::EnvironmentConnectionInformation info;
  for (const auto& [port, name] : services) {
    auto* service = info.add_services();
    service->set_host("127.0.0.1");
    service->set_port(port);
    if (name) service->set_name(*name);
  }
  return info;
}

// Flattens each emitted event into its name and payload; `get<std::string>` requires every payload
// to be a JSON string.
std::vector<std::pair<std::string, std::string>> sent(const testing::FakeAppHandle& app) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& e : app.emitted()) out.emplace_back(e.event, e.payload.get<std::string>());
  return out;
}

TEST(BackendInit, StoresAndAnnouncesTheServicesOrTheFailure) {
  auto* log = corvane::log::capture();
  testing::FakeEnvManager backend;
  // Points the desktop's gRPC client at the fake environment manager.
  corvane_client::GRPC_PORT().set(backend.port());

  // A refused creation stores nothing. The screen gets the backend's own
  // sentence first and its whole message, with uv's output and its line
  // breaks as they are (not the status's debug form), after a blank line.
  const std::string raw_message =
      "failed to create new environment 'application_backend'. stdout:  stderr: error: No interpreter found\n"
      "  hint: run uv python install\n";
  // Every environment request is now answered with this status until `fail_with` is called again.
  backend.fail_with(grpc::Status(grpc::StatusCode::INTERNAL, raw_message));
  testing::FakeAppHandle refused;
  initialize_backend(refused);
  // The headline is the message up to its first ". ", and the detail after the blank line is the
  // raw message with its trailing newline dropped.
  const std::vector<std::pair<std::string, std::string>> failed = {
      {"backend:log-line", "Creating Python environment..."},
      {"backend:step-complete", "Starting backend"},
      {"backend:initialization-failed",
       "Error initializing backend: failed to create new environment 'application_backend'\n\n"
       "failed to create new environment 'application_backend'. stdout:  stderr: error: No interpreter found\n"
       "  hint: run uv python install"},
  };
  EXPECT_EQ(sent(refused), failed);
  // A refused creation must leave the connection cell empty, so no stale address is published.
  EXPECT_FALSE(CONNECTION_INFO().get().has_value());
  // Exactly one creation request was sent: the failure is reported, not retried.
  ASSERT_EQ(backend.environment_requests().size(), 1u);
  const auto request = backend.environment_requests()[0];
  EXPECT_EQ(request.name(), "application_backend");
  EXPECT_EQ(request.env_type(), 0);
  EXPECT_FALSE(request.has_path());
  EXPECT_FALSE(request.has_env_vars());

  struct Case {
    corvane::EnvironmentConnectionInformation info;
    std::string payload;
  };
  const std::vector<Case> cases = {
      {answer({}), R"({"services":[]})"},
      {answer({{9000, "src_backend"}, {9001, std::nullopt}}),
       R"({"services":[{"host":"127.0.0.1","port":9000,"name":"src_backend"},{"host":"127.0.0.1","port":9001,"name":null}]})"},
  };
  // With an OK status, the fake answers with whatever environment `set_environment` stores.
  backend.fail_with(grpc::Status::OK);
  // What follows stands for further starts, each in a process of its own
  // (after a failure the emitter lets nothing but failures through).
  for (const auto& c : cases) {
    // Clearing the last event undoes the failure left by the refused start, so the success events
    // below are let through.
    LATEST_APP_EVENT().set(std::nullopt);
    backend.set_environment(c.info);
    testing::FakeAppHandle app;
    log->clear();
    initialize_backend(app);
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"backend:log-line", "Creating Python environment..."},
        {"backend:step-complete", "Starting backend"},
        {"backend:log-line", "Backend Python environment ready. Starting server..."},
        {"backend:initialized", c.payload},
    };
    EXPECT_EQ(sent(app), expected);
    ASSERT_TRUE(CONNECTION_INFO().get().has_value());
    // The stored connection info serializes to the same JSON that was announced.
    EXPECT_EQ(serialize_connection_info(*CONNECTION_INFO().get()), c.payload);
    EXPECT_TRUE(log->contains(std::string(kEnvironmentReady)));
  }
}

TEST(BackendInit, NoBackendListening) {
  corvane::log::capture();
  // The port was bound and then released, so nothing listens there and the connection is refused.
  auto listener = corvane::testing::listen_on_loopback();
  ::close(listener.fd);
  corvane_client::GRPC_PORT().set(listener.port);
  testing::FakeAppHandle app;
  initialize_backend(app);
  // Only the single failure event is checked here, and its payload is compared as a raw JSON
  // value.
  const auto failures = app.emitted(kInitializationFailedEvent);
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].payload, "Error initializing backend: transport error: failed to connect to the backend");
  EXPECT_FALSE(CONNECTION_INFO().get().has_value());
}

}  // namespace
}  // namespace velmora_studio_lib::startup
