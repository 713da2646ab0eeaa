// CreateEnvironment and UpdateEnvVars: services started, reused, restarted.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>

#include "handlers/create_environment.hpp"
#include "handlers/update_env_vars.hpp"
#include "metadata/store.hpp"
#include "support/sandbox.hpp"
#include "support/test_support.hpp"
#include "util/logging.hpp"
#include "process/process.hpp"

namespace corvane::handlers {
namespace {

namespace fs = std::filesystem;
using corvane::testing::Sandbox;
using corvane::testing::write_file;
using nlohmann::json;

// The service announces itself as a server does and then stays up.
const json SERVER_RULE = {{"match", {"server"}}, {"stderr", "INFO:     Started server process [{pid}]\n"}, {"sleep", 60}};

class EnvironmentServicesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log::capture();
    setenv("HOME", sandbox_.app_data().parent_path().c_str(), 1);
    metadata::EnvData record;
    record.corvane.ssl_strategy = metadata::SslStrategy::UvDefaultTls;
    ASSERT_TRUE(metadata::write_env_data_in(data().string(), record).ok());
    write_file(sandbox_.resources() / "resources" / "src_backend-0.1.0-py3-none-any.whl", "");
    sandbox_.uv().set_rules(json::array({SERVER_RULE}));
  }

  void TearDown() override {
    for (uint32_t pid : recorded_pids()) (void)process::signal(pid, SIGKILL);
  }

  fs::path data() const { return sandbox_.app_data(); }

  std::vector<uint32_t> recorded_pids() {
    std::vector<uint32_t> pids;
    auto stored = metadata::read_env_data();
    if (!stored.ok()) return pids;
    for (const auto& [name, details] : stored->environments) {
      for (const auto& service : details.services.value_or(std::vector<metadata::Service>{})) {
        if (service.pid) pids.push_back(*service.pid);
      }
    }
    return pids;
  }

  static corvane::EnvironmentConfig config(const std::string& name, int32_t type,
                                           std::optional<std::string> vars = std::nullopt) {
    corvane::EnvironmentConfig c;
    c.set_name(name);
    c.set_env_type(type);
    if (vars) c.set_env_vars(*vars);
    return c;
  }

  std::vector<json> service_calls() const {
    std::vector<json> out;
    for (const auto& call : sandbox_.uv().calls()) {
      if (call["argv"][0] == "run") out.push_back(call);
    }
    return out;
  }

  Sandbox sandbox_;
};

TEST_F(EnvironmentServicesTest, StartsTheServiceOnceAndAgainWhenItsProcessIsGone) {
  auto first = create_environment::create_environment(config("application_backend", 0));
  ASSERT_TRUE(first.ok()) << first.error().to_string();
  ASSERT_EQ(first->services_size(), 1);
  EXPECT_EQ(first->services(0).host(), "127.0.0.1");
  EXPECT_GE(first->services(0).port(), 9000);
  EXPECT_EQ(first->services(0).name(), "src_backend");
  const auto pids = recorded_pids();
  ASSERT_EQ(pids.size(), 1u);
  const auto calls = service_calls();
  ASSERT_EQ(calls.size(), 1u);
  const std::vector<std::string> argv = calls[0]["argv"];
  EXPECT_EQ(std::vector<std::string>(argv.end() - 4, argv.end()),
            (std::vector<std::string>{"--corvane-grpc-host", "127.0.0.1", "--corvane-grpc-port", "50051"}));

  // Running: nothing is started and nothing listed.
  auto again = create_environment::create_environment(config("application_backend", 0));
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->services_size(), 0);
  EXPECT_EQ(service_calls().size(), 1u);

  // Its process died: the recorded pid no longer keeps it down.
  ASSERT_TRUE(process::signal(pids[0], SIGKILL).ok());
  ASSERT_TRUE(process::wait(pids[0], std::chrono::seconds(5)));
  auto restarted = create_environment::create_environment(config("application_backend", 0));
  ASSERT_TRUE(restarted.ok());
  EXPECT_EQ(restarted->services_size(), 1);
  EXPECT_NE(recorded_pids(), pids);
}

TEST_F(EnvironmentServicesTest, CreationOutcomesWithoutServices) {
  auto bad = create_environment::create_environment(config("x", 3));
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), Status::invalid_argument("Invalid environment type"));

  auto project = create_environment::create_environment(config("proj", 1));
  ASSERT_TRUE(project.ok());
  EXPECT_EQ(project->services_size(), 0);  // a preview has no wheel
  EXPECT_TRUE(service_calls().empty());
}

TEST_F(EnvironmentServicesTest, UpdateEnvVarsRestartsTheServiceWithTheNewVariables) {
  ASSERT_TRUE(create_environment::create_environment(config("application_backend", 0)).ok());
  const auto old_pids = recorded_pids();

  corvane::EnvVarsUpdate update;
  update.set_env_name("application_backend");
  update.set_env_vars(R"({"MY_FLAG": "1"})");
  auto answer = update_env_vars::update_env_vars(update);
  ASSERT_TRUE(answer.ok()) << answer.error().to_string();
  EXPECT_EQ(answer->name(), "application_backend");
  EXPECT_EQ(answer->path(), (data() / "environments" / "application_backend").string());

  EXPECT_FALSE(process::is_running(old_pids[0]));
  const auto calls = service_calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1]["env"].value("MY_FLAG", ""), "1");
  const auto new_pids = recorded_pids();
  ASSERT_EQ(new_pids.size(), 1u);
  EXPECT_NE(new_pids, old_pids);
  EXPECT_TRUE(process::is_running(new_pids[0]));
}

TEST_F(EnvironmentServicesTest, UpdateEnvVarsNeedsARecordedEnvironmentWithARunningService) {
  ASSERT_TRUE(create_environment::create_environment(config("proj", 1)).ok());
  const struct {
    const char* env_name;
    Status status;
  } cases[] = {
      {"proj", Status::internal("Failed to update environment variables: "
                                "\"No running services with PIDs found for environment proj\"")},
      {"nope", Status::not_found("Environment 'nope' not found in metadata")},
  };
  for (const auto& c : cases) {
    corvane::EnvVarsUpdate update;
    update.set_env_name(c.env_name);
    auto answer = update_env_vars::update_env_vars(update);
    ASSERT_FALSE(answer.ok()) << c.env_name;
    EXPECT_EQ(answer.error(), c.status) << c.env_name;
  }
}

}  // namespace
}  // namespace corvane::handlers
