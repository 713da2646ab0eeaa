// ActivateProject and DeactivateProject.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "handlers/activate_project.hpp"
#include "handlers/deactivate_project.hpp"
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
using metadata::EnvDetails;
using metadata::EnvType;
using metadata::Service;
using metadata::ServiceType;
using nlohmann::json;

// Fixture that gives each test its own sandbox, with a fake HOME set above its application data
// and an environment record already written before any handler runs.
class ProjectHandlersTest : public ::testing::Test {
 protected:
  // HOME is set to the parent of the sandbox's app data before the store is written, so later
  // calls that take no path (read_env_data, write_env_data and both handlers) find the same store
  // the record was written into.
  void SetUp() override {
    // Capture starts before any handler runs, so tests can search for messages the handlers log.
    log_ = log::capture();
    setenv("HOME", sandbox_.app_data().parent_path().c_str(), 1);
    metadata::EnvData record;
    record.corvane.ssl_strategy = metadata::SslStrategy::UvDefaultTls;
    ASSERT_TRUE(metadata::write_env_data_in(data().string(), record).ok());
  }

  fs::path data() const { return sandbox_.app_data(); }

  // Reads the whole store, adds or replaces one entry and writes it all back, so earlier entries
  // survive and tests can stack several records; an ASSERT here ends only this helper, not the
  // calling test.
  void record(const std::string& name, EnvDetails details) {
    auto stored = metadata::read_env_data();
    ASSERT_TRUE(stored.ok());
    stored->environments[name] = std::move(details);
    ASSERT_TRUE(metadata::write_env_data(*stored).ok());
  }
  bool recorded(const std::string& name) { return metadata::read_env_data()->environments.count(name) > 0; }

  // The type is a raw number so tests can pass values outside the known ones, such as 3 and -1
  // below.
  static corvane::EnvironmentConfig config(const std::string& name, int32_t type) {
    corvane::EnvironmentConfig c;
    c.set_name(name);
    c.set_env_type(type);
    return c;
  }

  // A failed call is reported as a test failure and turns into a default response, so the caller's
  // own checks still run.
  static corvane::DeactivateProjectResponse deactivate(const std::string& id) {
    corvane::DeactivateProjectRequest request;
    request.set_project_id(id);
    auto answer = deactivate_project::deactivate_project(request, {std::chrono::milliseconds(200)});
    EXPECT_TRUE(answer.ok());
    return answer.ok() ? *answer : corvane::DeactivateProjectResponse{};
  }

  Sandbox sandbox_;
  log::CapturingLogger* log_ = nullptr;
};

TEST_F(ProjectHandlersTest, ActivateCreatesTheSchemaAndTheEnvironment) {
  // Type 1 is the type whose activation creates the project database, writes the project folder
  // under uploads and logs the schema step.
  auto answer = activate_project::activate_project(config("proj1", 1));
  ASSERT_TRUE(answer.ok()) << answer.error().to_string();
  EXPECT_EQ(answer->services_size(), 0);
  EXPECT_TRUE(fs::exists(data() / "databases" / "projects" / "proj1" / "project.db"));
  EXPECT_TRUE(fs::exists(data() / "uploads" / "proj1" / "pyproject.toml"));
  EXPECT_TRUE(log_->contains("Ensuring database schema exists for project: proj1"));

  // Every other number is Internal, with no schema step.
  for (int32_t type : {3, -1}) {
    // Clearing the log before each round means the absence check sees only this round's messages.
    log_->clear();
    // Both rounds reuse the name "odd", so the second round overwrites the first one's entry in
    // the store.
    ASSERT_TRUE(activate_project::activate_project(config("odd", type)).ok());
    EXPECT_EQ(metadata::read_env_data()->environments.at("odd").env_type, EnvType::Internal);
    EXPECT_FALSE(log_->contains("Ensuring database schema"));
  }
  EXPECT_TRUE(fs::exists(data() / "environments" / "odd"));
}

TEST_F(ProjectHandlersTest, ActivateReportsACreationFailure) {
  // The fake uv tool exits 1 with "bad" on stderr for any command matching "sync", so installing
  // dependencies fails; the expected message wraps the inner status, whose stdout is empty, inside
  // the outer error.
  sandbox_.uv().set_rules(json::array({{{"match", {"sync"}}, {"exit", 1}, {"stderr", "bad"}}}));
  auto answer = activate_project::activate_project(config("proj1", 1));
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error().code(), StatusCode::Internal);
  EXPECT_EQ(answer.error().message(),
            "Failed to create environment Status { code: Internal, message: \"Failed to install dependencies "
            "for environment 'proj1'. stdout:  stderr: bad\", source: None }");
}

TEST_F(ProjectHandlersTest, DeactivateStopsThePreviewAndDeletesTheDirectory) {
  const fs::path dir = data() / "uploads" / "proj1";
  write_file(dir / "app.py", "");
  // A real child process is spawned and recorded as the preview service, so deactivation has a
  // live pid to stop; 30 seconds outlasts the test.
  auto preview = process::spawn(process::Command("/bin/sleep").arg("30"));
  ASSERT_TRUE(preview.ok());
  // The service fields are its type, an empty optional, an empty string, the child's pid and port
  // 8050.
  record("proj1", EnvDetails{dir.string(), EnvType::Project,
                             std::vector<Service>{{ServiceType::Preview, std::nullopt, "", preview->pid, 8050}}});

  auto answer = deactivate("proj1");
  EXPECT_TRUE(answer.success());
  EXPECT_FALSE(answer.has_error());
  EXPECT_FALSE(fs::exists(dir));
  EXPECT_FALSE(recorded("proj1"));
  // The child must have exited within 5 seconds after deactivation returns.
  EXPECT_TRUE(process::wait(preview->pid, std::chrono::seconds(5)).has_value());
  EXPECT_FALSE(process::is_running(preview->pid));
}

TEST_F(ProjectHandlersTest, DeactivateOutcomes) {
  // Not recorded: nothing to do.
  EXPECT_TRUE(deactivate("ghost").success());

  // Directory already gone: the entry goes.
  record("gone", EnvDetails{(data() / "uploads" / "gone").string(), EnvType::Project, std::nullopt});
  // The recorded directory was never created, yet deactivation still succeeds and drops the entry.
  EXPECT_TRUE(deactivate("gone").success());
  EXPECT_FALSE(recorded("gone"));
}

// Each case must fail with an error and keep its entry: a path outside uploads, a path that climbs
// out through "..", the uploads directory itself, and an existing Internal environment.
TEST_F(ProjectHandlersTest, DeactivateNeverDeletesOutsideUploads) {
  // uploads is created so the "uploads-itself" case points at a real directory.
  fs::create_directories(data() / "uploads");
  const fs::path outside = sandbox_.app_data().parent_path() / "precious";
  write_file(outside / "keep.txt", "x");
  const fs::path internal = data() / "environments" / "application_backend";
  fs::create_directories(internal);
  struct Case {
    const char* id;
    EnvDetails details;
  };
  const Case cases[] = {
      {"escapes", {outside.string(), EnvType::Project, std::nullopt}},
      {"dotdot", {(data() / "uploads" / ".." / ".." / "precious").string(), EnvType::Project, std::nullopt}},
      {"uploads-itself", {(data() / "uploads").string(), EnvType::Project, std::nullopt}},
      {"application_backend", {internal.string(), EnvType::Internal, std::nullopt}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    record(c.id, c.details);
    auto answer = deactivate(c.id);
    EXPECT_FALSE(answer.success());
    EXPECT_TRUE(answer.has_error());
    EXPECT_TRUE(recorded(c.id));
  }
  EXPECT_TRUE(fs::exists(outside / "keep.txt"));
  EXPECT_TRUE(fs::exists(internal));
  EXPECT_TRUE(fs::exists(data() / "uploads"));
}

}  // namespace
}  // namespace corvane::handlers
