// The client against the backend's own gRPC server, run in this process the
// way the desktop application runs it.
#include <gtest/gtest.h>

#include "app/commands.hpp"
#include "backend_client/corvane_client.hpp"
#include "common/temp_dir.hpp"
#include "support/fake_shell.hpp"
#include "support/real_backend.hpp"
#include "util/logging.hpp"

namespace velmora_studio_lib {
namespace {

// Each test gets a fresh temporary data folder, a real backend started on it, and GRPC_PORT set to
// that backend's port before the body runs.
class RealBackend : public ::testing::Test {
 protected:
  void SetUp() override {
    log = corvane::log::capture();
    backend = std::make_unique<testing::RealBackend>(data.path());
    corvane_client::GRPC_PORT().set(backend->port());
  }

  corvane::log::CapturingLogger* log = nullptr;
  corvane::testing::TempDir data;
  std::unique_ptr<testing::RealBackend> backend;
};

TEST_F(RealBackend, HealthCheckAnswers) {
  EXPECT_TRUE(corvane_client::is_corvane_running());
  // The health check logs the backend's answer, including its OK status.
  EXPECT_TRUE(log->contains("(status: OK)"));
}

// A real backend's failure for an unknown environment reaches the command as answer text, not as a
// rejected call.
TEST_F(RealBackend, UnknownEnvironmentUpdateAnswersTheFailureText) {
  auto invoke = testing::make_invoke(
      "update_env_vars", shell::Json::object({{"envName", "no-such-env"}, {"envVars", "{}"}}));
  ASSERT_TRUE(invoke_handler(invoke.invoke));
  auto answer = invoke.responder->wait();
  ASSERT_TRUE(answer);
  EXPECT_FALSE(answer->rejected);
  EXPECT_EQ(answer->value, "Failed to update environment variables");
}

}  // namespace
}  // namespace velmora_studio_lib
