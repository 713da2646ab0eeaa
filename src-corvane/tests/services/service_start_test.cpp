// Starting a service through the fake uv and learning its server's pid.
#include "services/service_start.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <thread>

#include "app/lib.hpp"
#include "support/test_support.hpp"
#include "util/logging.hpp"

namespace corvane::services {
namespace {

using namespace std::chrono_literals;
using corvane::testing::FakeUv;
using corvane::testing::TempDir;
using nlohmann::json;

constexpr char kWheel[] = "src_backend-1.0-py3-none-any.whl";

class ServiceStart : public ::testing::Test {
 protected:
  // dir_ is declared before uv_, so it already exists when uv_ is built from its path; reordering
  // the members would break this.
  ServiceStart() : uv_(dir_.path() / "sidecar") {
    std::filesystem::create_directories(app_data());
    std::filesystem::create_directories(env_dir());
    corvane::testing::write_file(resources() / "resources" / kWheel, "wheel");
    corvane::app::init_global_state(app_data().string(), uv_.sidecar_dir().string(), resources().string(), 50051,
                                    "127.0.0.1");
    // Cleared so lines logged before this test cannot satisfy contains.
    log_ = corvane::log::capture();
    log_->clear();
  }
  ~ServiceStart() override {
    corvane::testing::kill_running_children();
  }

  std::filesystem::path app_data() const { return dir_.path() / "app"; }
  std::filesystem::path resources() const { return dir_.path() / "res"; }
  std::filesystem::path env_dir() const { return dir_.path() / "app" / "environments" / "application_backend"; }

  // The server behaviour behind "uv run ... server": a shell script.
  void server_script(const std::string& script) const {
    // A single rule: a uv call whose arguments match "server" runs the script, whose output
    // becomes the child's output.
    uv_.set_rules(json::array({{{"match", {"server"}}, {"exec", {"/bin/sh", "-c", script}}}}));
  }

  Result<RunningService, std::string> start(const std::string& env_vars = "", bool grpc_args = false,
                                            std::optional<ServiceStartOptions> options = std::nullopt) const {
    return start_service(env_dir().string(), "src_backend", env_vars, "127.0.0.1", 9123, grpc_args, "server",
                         options.value_or(fast()));
  }

  // Long enough for the fake uv (a Python script) to start on a busy
  // machine; only a silent child waits it out.
  static ServiceStartOptions fast(std::chrono::milliseconds pid_wait_limit = 20s) {
    ServiceStartOptions options;
    options.pid_wait_limit = pid_wait_limit;
    options.poll_interval = 5ms;
    options.exit_grace = 1000ms;
    return options;
  }

  json last_call() const {
    auto calls = uv_.calls();
    // A null JSON value when uv was never called; otherwise the latest call, which carries its
    // argv and env.
    return calls.empty() ? json() : calls.back();
  }

  TempDir dir_;
  FakeUv uv_;
  corvane::log::CapturingLogger* log_ = nullptr;
};

TEST_F(ServiceStart, LearnsThePidTheServerAnnounces) {
  // The announced pid, 4242, is written with spaces inside the brackets and is not the script's
  // real pid; the expected pid is the announced one. "ready" then goes to stdout.
  server_script("echo 'INFO:     Started server process [ 4242 ]' >&2; echo ready; exec sleep 30");
  auto running = start();
  ASSERT_TRUE(running.ok()) << running.error();
  EXPECT_EQ(running->pid, 4242u);
  EXPECT_EQ(running->name, "src_backend");
  EXPECT_EQ(running->host, "127.0.0.1");
  EXPECT_EQ(running->port, 9123);
  EXPECT_TRUE(log_->contains("[UV STDERR] INFO:     Started server process [ 4242 ]"));
  EXPECT_TRUE(log_->contains("Found server process PID: 4242"));
  const auto wheel_dir = (resources() / "resources").string();
  EXPECT_TRUE(log_->contains("Running \"server\" in \"" + env_dir().string() + "\" with \"" + wheel_dir + "/" +
                             kWheel + "\" and extra resources in \"" + wheel_dir + "\""));
  std::vector<std::string> argv = last_call()["argv"];
  // The command line must end with the wheel, the environment directory, the wheel directory as
  // find-links, then the command and its host and port.
  const std::vector<std::string> tail = {"--with", wheel_dir + "/" + kWheel, "--directory", env_dir().string(),
                                         "--find-links", wheel_dir, "server", "--host", "127.0.0.1", "--port", "9123"};
  ASSERT_GE(argv.size(), tail.size());
  EXPECT_EQ(std::vector<std::string>(argv.end() - static_cast<long>(tail.size()), argv.end()), tail);
  EXPECT_EQ(argv.front(), "run");
  // stdout is logged as it arrives, so this polls up to 500 × 5 ms for the "ready" line.
  EXPECT_TRUE([&] {
    for (int i = 0; i < 500; ++i, std::this_thread::sleep_for(5ms)) {
      if (log_->contains("[UV STDOUT] ready")) return true;
    }
    return false;
  }());
}

TEST_F(ServiceStart, FailsAsSoonAsTheChildExitsWithoutAnnouncing) {
  uv_.set_rules(json::array({{{"match", {"server"}}, {"stderr", "boom\n"}, {"exit", 3}}}));
  // The wait limit is 60 s, yet failure must come within 10 s, so the child's exit with status 3
  // has to end the wait early.
  auto options = fast(60s);
  const auto begin = std::chrono::steady_clock::now();
  auto running = start("", false, options);
  ASSERT_FALSE(running.ok());
  EXPECT_EQ(running.error(), "The service process exited before it announced its server process (exit status: 3)");
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 10s);
  EXPECT_TRUE(log_->contains("[UV STDERR] boom"));
}

TEST_F(ServiceStart, AnAnnouncementJustBeforeExitingStillCounts) {
  // The pid written just before exit 0 still counts, giving 77.
  uv_.set_rules(json::array({{{"match", {"server"}}, {"stderr", "Started server process [77]\n"}, {"exit", 0}}}));
  auto running = start();
  ASSERT_TRUE(running.ok()) << running.error();
  EXPECT_EQ(running->pid, 77u);
}

TEST_F(ServiceStart, ASilentLiveChildFallsBackToUvsOwnPid) {
  // Neither line gives a pid: the first has no brackets and the second a non-digit. After 1500 ms
  // the still-running uv child's own pid is returned, with the warning logged.
  server_script("echo 'Started server process 4242' >&2; echo 'Started server process [x42]' >&2; exec sleep 30");
  auto running = start("", false, fast(1500ms));
  ASSERT_TRUE(running.ok()) << running.error();
  EXPECT_TRUE(process::is_running(running->pid)) << "the fallback is the uv child itself";
  EXPECT_TRUE(log_->contains(std::string(kPidFallbackWarning)));
}

TEST_F(ServiceStart, ChildEnvironmentHasTheFixedVariablesThenTheRequests) {
  // SESSION_ID is unset and expected as an empty value, while DEVICE_ID is expected to pass
  // through unchanged.
  uv_.set_rules(json::array({{{"match", {"server"}}, {"stderr", "Started server process [77]\n"}}}));
  ::unsetenv("SESSION_ID");
  ::setenv("DEVICE_ID", "device-1", 1);
  struct Case {
    std::string env_vars;
    std::map<std::string, std::string> expected;  // request variables the child must see
    std::string log;
  } cases[] = {
      {"", {}, "No environment variables provided, continuing"},
      {"  \n ", {}, "No environment variables provided, continuing"},
      {R"({"MY_FLAG": "1", "APP_DATA_PATH": "/tmp/x"})", {{"MY_FLAG", "1"}, {"APP_DATA_PATH", "/tmp/x"}}, ""},
      {R"({"MY_FLAG": "1", "N": 2})", {}, "Failed to parse environment variables, continuing: "},
      {R"(["MY_FLAG"])", {}, "Failed to parse environment variables, continuing: "},
      {R"({"MY_FLAG": "1"} trailing)", {}, "Failed to parse environment variables, continuing: "},
  };
  for (const auto& c : cases) {
    log_->clear();
    auto running = start(c.env_vars);
    ASSERT_TRUE(running.ok()) << running.error();
    if (!c.log.empty()) {
      EXPECT_TRUE(log_->contains(c.log)) << c.env_vars;
    }
    const json call = last_call();
    ASSERT_TRUE(call.is_object()) << c.env_vars << " calls: " << uv_.calls().size();
    const json env = call["env"];
    std::map<std::string, std::string> fixed = {
        {"APP_DATA_PATH", app_data().string()},
        {"RESOURCES_PATH", resources().string()},
        {"UV_EXECUTABLE", uv_.uv_path().string()},
        {"CORVANE_GRPC_HOST", "127.0.0.1"},
        {"CORVANE_GRPC_PORT", "50051"},
        {"SESSION_ID", ""},
        {"DEVICE_ID", "device-1"},
        {"OTEL_EXPORTER_OTLP_HEADERS", ""},
    };
    // Request values override the fixed ones; in the third case APP_DATA_PATH becomes "/tmp/x".
    for (const auto& [name, value] : c.expected) fixed[name] = value;
    // "<unset>" tells a missing variable apart from one set to an empty string.
    for (const auto& [name, value] : fixed) EXPECT_EQ(env.value(name, "<unset>"), value) << name << " " << c.env_vars;
    EXPECT_TRUE(env.contains("VELMORA_STUDIO_VERSION"));
    EXPECT_FALSE(env.value("OTEL_EXPORTER_OTLP_ENDPOINT", "").empty());
    EXPECT_EQ(env.contains("MY_FLAG"), c.expected.count("MY_FLAG") == 1) << c.env_vars;
  }
}

TEST_F(ServiceStart, GrpcArgumentsComeAfterThePort) {
  uv_.set_rules(json::array({{{"match", {"server"}}, {"stderr", "Started server process [77]\n"}}}));
  ASSERT_TRUE(start("", true).ok());
  std::vector<std::string> argv = last_call()["argv"];
  const std::vector<std::string> tail = {"--port", "9123", "--corvane-grpc-host", "127.0.0.1",
                                         "--corvane-grpc-port", "50051"};
  // The last six arguments are the port, then the gRPC host and port that init_global_state was
  // given.
  EXPECT_EQ(std::vector<std::string>(argv.end() - 6, argv.end()), tail);
}

TEST_F(ServiceStart, NoWheelStartsNothing) {
  // With the wheel removed, start fails before the fake uv is ever called.
  std::filesystem::remove(resources() / "resources" / kWheel);
  auto running = start();
  ASSERT_FALSE(running.ok());
  EXPECT_EQ(running.error(), "Could not find wheel file for src_backend in resources");
  EXPECT_TRUE(uv_.calls().empty());
}

TEST(FindWheel, MatchesTheDistributionNameAndPicksTheHighestVersion) {
  TempDir dir;
  auto* log = corvane::log::capture();
  // Four files match src_backend, and 1.10 wins over 1.9 and 1.2.0, so versions compare by number,
  // not by text. src_backend_tools is not a src_backend match, and the .tar.gz and text files are
  // ignored.
  for (const char* name : {"src_backend-1.9-py3-none-any.whl", "src_backend-1.10-py3-none-manylinux.whl",
                           "src_backend-1.10-py3-none-any.whl", "src_backend-1.2.0-py3-none-any.whl",
                           "src_backend_tools-9.0-py3-none-any.whl", "src_backend-2.0.tar.gz", "notes.txt"}) {
    corvane::testing::write_file(dir.path() / name, "");
  }
  corvane::testing::write_file(dir.path() / "solo" / "src_backend-0.1-py3-none-any.whl", "");
  struct Case {
    std::filesystem::path dir;
    std::string name;
    std::optional<std::string> chosen;
    std::string log;
  } cases[] = {
      {dir.path(), "src_backend", "src_backend-1.10-py3-none-any.whl",
       "ERROR: Multiple wheel files found matching 'src_backend': using wheel " +
           (dir.path() / "src_backend-1.10-py3-none-any.whl").string()},
      {dir.path(), "src_backend_tools", "src_backend_tools-9.0-py3-none-any.whl", "Found wheel: "},
      {dir.path() / "solo", "src_backend", "src_backend-0.1-py3-none-any.whl", "Found wheel: "},
      {dir.path(), "src", std::nullopt, "No wheel with name 'src' found in resources directory"},
      {dir.path(), "", std::nullopt, "No wheel with name '' found in resources directory"},
      {dir.path() / "missing", "src_backend", std::nullopt, "Could not read resources directory"},
  };
  for (const auto& c : cases) {
    log->clear();
    auto found = find_wheel(c.dir, c.name);
    EXPECT_EQ(found.has_value(), c.chosen.has_value()) << c.name;
    if (found && c.chosen) {
      EXPECT_EQ(found->filename().string(), *c.chosen);
    }
    EXPECT_TRUE(log->contains(c.log)) << c.name;
  }
}

TEST(ServerPid, ReadsTheIdBetweenTheFirstBrackets) {
  struct Case {
    std::string line;
    std::optional<uint32_t> pid;
  } cases[] = {
      {"INFO:     Started server process [4242]", 4242},
      {"Started server process [ 4242 ]", 4242},
      {"Started server process [+42]", 42},
      {"[1] Started server process [2]", 1},
      {"Started server process 4242", std::nullopt},
      {"Started server process [x42]", std::nullopt},
      {"Started server process ]42[", std::nullopt},
      {"Started server process [4294967296]", std::nullopt},
      {"Waiting for application startup [12]", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(server_pid_from_line(c.line), c.pid) << c.line;
}

}  // namespace
}  // namespace corvane::services
