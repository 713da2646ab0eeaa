// StartPreview, StopPreview and RestartPreview against a real preview server:
// the fake uv runs a small Python HTTP server that starts a child of its own.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <regex>
#include <sstream>

#include "common/loopback.hpp"
#include "handlers/restart_preview.hpp"
#include "handlers/start_preview.hpp"
#include "handlers/stop_preview.hpp"
#include "metadata/metadata_file.hpp"
#include "preview/preview_log.hpp"
#include "support/sandbox.hpp"
#include "process/process.hpp"

namespace corvane::handlers {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using corvane::testing::eventually;
using corvane::testing::fixtures_dir;
using corvane::testing::port_accepts;
using corvane::testing::process_gone;
using corvane::testing::read_file;
using corvane::testing::Sandbox;
using metadata::Service;
using metadata::ServiceType;

constexpr auto kFastKill = 100ms;

struct PreviewTree {
  uint32_t server = 0;
  uint32_t child = 0;
};

class PreviewHandlers : public ::testing::Test {
 protected:
  void SetUp() override {
    sandbox.uv().set_rules(nlohmann::json::array(
        {{{"match", {"run", "app.py"}}, {"exec", {"/usr/bin/python3", "app.py"}}}}));
  }

  void TearDown() override {
    for (uint32_t pid : started) ::kill(static_cast<pid_t>(pid), SIGKILL);
  }

  fs::path add_preview_project(const std::string& id, std::vector<Service> services = {}) {
    const auto dir = sandbox.add_project(id, std::move(services));
    fs::copy_file(fixtures_dir() / "preview_app.py", dir / "app.py");
    return dir;
  }

  // Waits until the server listens and names its own and its child's pid.
  PreviewTree wait_for_tree(const fs::path& dir) {
    PreviewTree tree;
    EXPECT_TRUE(eventually([&] { return fs::exists(dir / "tree.pids"); })) << "the preview never listened";
    std::istringstream(read_file(dir / "tree.pids")) >> tree.server >> tree.child;
    started.push_back(tree.server);
    started.push_back(tree.child);
    return tree;
  }

  static StartPreviewRequest start_request(const std::string& id) {
    StartPreviewRequest r;
    r.set_project_id(id);
    return r;
  }
  static StopPreviewRequest stop_request(const std::string& id) {
    StopPreviewRequest r;
    r.set_project_id(id);
    return r;
  }

  std::optional<Service> preview_record(const std::string& id) {
    const auto data = sandbox.metadata();
    const auto& services = data.environments.at(id).services;
    if (!services) return std::nullopt;
    for (const auto& s : *services) {
      if (s.service_type == ServiceType::Preview) return s;
    }
    return std::nullopt;
  }

  Sandbox sandbox;
  std::vector<uint32_t> started;
  // Ports of the machine's, free when the test began: the starts search them.
  const start_preview::PortRange ports = [] {
    const auto run = corvane::testing::free_port_run(21);
    return start_preview::PortRange{run.first, run.last};
  }();
};

// Whether a preview's address names a port of `ports`.
bool in_range(const std::string& url, const start_preview::PortRange& ports) {
  if (!url.starts_with("localhost:")) return false;
  const int port = std::stoi(url.substr(10));
  return port >= ports.first && port <= ports.last;
}

TEST_F(PreviewHandlers, StartRunsTheServerLogsItsOutputRecordsItAndStopEndsTheWholeTree) {
  metadata::EnvDetails backend;
  backend.path = (sandbox.app_data() / "environments" / "application_backend").string();
  Service server;
  server.service_type = ServiceType::Server;
  server.port = 9123;
  backend.services = std::vector{server};
  sandbox.record_environment("application_backend", backend);
  const auto dir = add_preview_project("p1");
  ::setenv("HTTPS_PROXY", "http://alice:s3cret@proxy.invalid:3128", 1);

  ::testing::internal::CaptureStderr();
  auto started_answer = start_preview::start_preview(start_request("p1"), ports);
  const std::string start_lines = ::testing::internal::GetCapturedStderr();
  ::unsetenv("HTTPS_PROXY");
  ASSERT_TRUE(started_answer.ok()) << started_answer.error().to_string();
  const std::string url = started_answer->url();
  ASSERT_TRUE(in_range(url, ports)) << url;
  const auto port = static_cast<uint16_t>(std::stoi(url.substr(10)));
  EXPECT_FALSE(started_answer->has_error());

  // The command line shows which variables are set, never their values.
  EXPECT_NE(start_lines.find("Starting preview for project: p1\n"), std::string::npos);
  EXPECT_NE(start_lines.find("Using backend URL for preview: http://127.0.0.1:9123\n"), std::string::npos);
  EXPECT_NE(start_lines.find("Found backend service for env 'application_backend' on port 9123\n"),
            std::string::npos);
  EXPECT_NE(start_lines.find("HTTPS_PROXY"), std::string::npos);
  EXPECT_EQ(start_lines.find("s3cret"), std::string::npos) << start_lines;

  const auto tree = wait_for_tree(dir);
  EXPECT_TRUE(port_accepts(port));
  const auto record = preview_record("p1");
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->port, port);
  EXPECT_EQ(record->whl_file, std::optional<std::string>(""));
  EXPECT_EQ(record->uv_command, "");
  EXPECT_EQ(record->pid, tree.server);  // the fake uv execs the server in place

  const auto calls = sandbox.uv().calls();
  ASSERT_EQ(calls.size(), 1u);
  const auto& env = calls[0]["env"];
  EXPECT_EQ(env["PORT"], std::to_string(port));
  EXPECT_EQ(env["HOST"], "localhost");
  EXPECT_EQ(env["TESSAL_DEBUG"], "True");
  EXPECT_EQ(env["PROJECT_ID"], "p1");
  EXPECT_EQ(env["VELMORA_STUDIO_BACKEND_URL"], "http://127.0.0.1:9123");
  EXPECT_EQ(calls[0]["cwd"], dir.string());
  const auto argv = calls[0]["argv"].get<std::vector<std::string>>();
  ASSERT_GE(argv.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(argv.end() - 3, argv.end()),
            (std::vector<std::string>{"--directory", dir.string(), "app.py"}));

  const auto log_path = sandbox.app_data() / "preview_logs" / "p1" / "preview.log";
  ASSERT_TRUE(eventually([&] {
    const auto text = read_file(log_path);
    return text.find("] preview listening\n") != std::string::npos &&
           text.find("] preview stderr line\n") != std::string::npos;
  })) << read_file(log_path);
  EXPECT_TRUE(std::regex_search(read_file(log_path),
                                std::regex("^\\[[-0-9: ]{19}\\] Preview started for project p1 on port " +
                                           std::to_string(port) + "\n")));

  // Asked again while it runs: the same address, nothing started, log kept.
  ::testing::internal::CaptureStderr();
  auto again = start_preview::start_preview(start_request("p1"), ports);
  const std::string again_lines = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->url(), url);
  EXPECT_NE(again_lines.find("Preview already running with PID " + std::to_string(tree.server) + " on port " +
                             std::to_string(port)),
            std::string::npos);
  EXPECT_EQ(sandbox.uv().calls().size(), 1u);
  EXPECT_NE(read_file(log_path).find("preview listening"), std::string::npos);

  ::testing::internal::CaptureStderr();
  auto stopped = stop_preview::stop_preview(stop_request("p1"), kFastKill);
  const std::string stop_lines = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(stopped.ok()) << stopped.error().to_string();
  EXPECT_TRUE(stopped->success());
  EXPECT_NE(stop_lines.find("Terminating preview process with PID: " + std::to_string(tree.server)),
            std::string::npos);
  EXPECT_NE(stop_lines.find("Successfully terminated preview for project: p1"), std::string::npos);
  EXPECT_TRUE(eventually([&] { return process_gone(tree.server) && process_gone(tree.child); }));
  EXPECT_TRUE(eventually([&] { return !port_accepts(port); }));
  const auto cleared = preview_record("p1");
  ASSERT_TRUE(cleared.has_value());
  EXPECT_EQ(cleared->pid, std::nullopt);
  EXPECT_EQ(cleared->port, std::nullopt);
}

TEST_F(PreviewHandlers, StartSkipsRecordedPortsAndReplacesADeadRecord) {
  // A pid of a process that has ended: a child of ours, already collected.
  process::Command done("/bin/true");
  auto finished = process::spawn(done);
  ASSERT_TRUE(finished.ok());
  ASSERT_TRUE(process::wait(finished->pid, 5s).has_value());
  Service dead;
  dead.service_type = ServiceType::Preview;
  dead.pid = finished->pid;
  dead.port = ports.first + 1;
  const auto dir = add_preview_project("p2", {dead});
  Service other;
  other.service_type = ServiceType::Server;
  other.port = ports.first;
  metadata::EnvDetails backend;
  backend.path = "/nowhere";
  backend.services = std::vector{other};
  sandbox.record_environment("other_env", backend);

  ::testing::internal::CaptureStderr();
  auto answer = start_preview::start_preview(start_request("p2"), ports);
  const std::string lines = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(answer.ok()) << answer.error().to_string();
  EXPECT_NE(lines.find("Preview PID " + std::to_string(finished->pid) +
                       " found in config but process is not running"),
            std::string::npos);
  const std::string first = std::to_string(ports.first);
  const std::string second = std::to_string(ports.first + 1);
  EXPECT_NE(lines.find("Ports in use from metadata: {" + first + ", " + second + "}"), std::string::npos) << lines;
  EXPECT_NE(lines.find("Port " + first + " is tracked as in use in metadata, skipping"), std::string::npos);
  EXPECT_NE(lines.find("Port " + second + " is tracked as in use in metadata, skipping"), std::string::npos);
  EXPECT_TRUE(in_range(answer->url(), ports)) << answer->url();
  const auto tree = wait_for_tree(dir);
  const auto record = preview_record("p2");
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->pid, tree.server);
  EXPECT_GE(*record->port, ports.first + 2);
  EXPECT_TRUE(stop_preview::stop_preview(stop_request("p2"), kFastKill).ok());
}

TEST_F(PreviewHandlers, StartFailuresAreStatuses) {
  const auto no_app = sandbox.add_project("no_app");
  metadata::EnvDetails missing_dir;
  missing_dir.path = (sandbox.app_data() / "uploads" / "gone").string();
  missing_dir.env_type = metadata::EnvType::Project;
  sandbox.record_environment("gone", missing_dir);
  std::vector<Service> all_taken;
  for (uint16_t p = 18200; p <= 18202; ++p) {
    Service s;
    s.service_type = ServiceType::Server;
    s.port = p;
    all_taken.push_back(s);
  }
  add_preview_project("full", all_taken);
  // A name that reached the metadata file by hand: its log would land outside preview_logs.
  metadata::EnvDetails escaping;
  escaping.path = (sandbox.app_data() / "uploads" / "escaping").string();
  escaping.env_type = metadata::EnvType::Project;
  sandbox.record_environment("../escape", escaping);
  fs::create_directories(escaping.path);
  fs::copy_file(fixtures_dir() / "preview_app.py", fs::path(escaping.path) / "app.py");

  struct Case {
    std::string project;
    StatusCode code;
    std::string message;
  };
  const Case cases[] = {
      {"nope", StatusCode::NotFound, "Environment not found for project: nope"},
      {"gone", StatusCode::NotFound, "Project path not found: " + missing_dir.path},
      {"no_app", StatusCode::NotFound, "app.py not found in project: no_app"},
      {"full", StatusCode::Internal, "No available port found for preview server"},
      {"../escape", StatusCode::InvalidArgument,
       "Invalid project id \"../escape\": it must be a single directory name"},
  };
  for (const auto& c : cases) {
    ::testing::internal::CaptureStderr();
    auto answer = start_preview::start_preview(start_request(c.project), {18200, 18202});
    ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(answer.ok()) << c.project;
    EXPECT_EQ(answer.error(), Status(c.code, c.message));
  }
  EXPECT_TRUE(sandbox.uv().calls().empty());
  EXPECT_TRUE(fs::exists(no_app));
  EXPECT_FALSE(fs::exists(sandbox.app_data() / "escape"));
}

// A start that fails once its process runs must not leave that process
// serving unrecorded: the whole tree goes, nothing is recorded, the port is free.
TEST_F(PreviewHandlers, FailuresAfterTheSpawnStopTheStartedTree) {
  struct Case {
    std::string project;
    // Breaks the start after the spawn; returns what must stay alive until the call ends.
    std::function<std::shared_ptr<void>()> break_start;
    std::string message_start;
  };
  const Case cases[] = {
      {"unloggable",
       [&]() -> std::shared_ptr<void> {
         // A directory where the log file belongs cannot be opened for writing.
         fs::create_directories(preview::preview_log_path(sandbox.app_data().string(), "unloggable"));
         return nullptr;
       },
       "Failed to open log file for project preview unloggable : "},
      {"unrecordable",
       [&]() -> std::shared_ptr<void> {
         // Another writer holds the metadata lock for longer than a writer waits.
         const int fd = ::open(metadata::metadata_file_path(sandbox.app_data().string()).c_str(), O_RDWR);
         EXPECT_EQ(::flock(fd, LOCK_EX), 0);
         return std::shared_ptr<void>(nullptr, [fd](void*) { ::close(fd); });
       },
       "Failed to record preview for project unrecordable: "},
  };
  for (const auto& c : cases) {
    const auto dir = add_preview_project(c.project);
    const auto held = c.break_start();
    ::testing::internal::CaptureStderr();
    auto answer = start_preview::start_preview(start_request(c.project), ports);
    const std::string lines = ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(answer.ok()) << c.project;
    EXPECT_EQ(answer.error().code(), StatusCode::Internal) << c.project;
    EXPECT_EQ(answer.error().message().rfind(c.message_start, 0), 0u) << answer.error().message();

    std::smatch pid;
    ASSERT_TRUE(std::regex_search(lines, pid, std::regex("started with PID: (\\d+)"))) << lines;
    const auto root = static_cast<uint32_t>(std::stoul(pid[1]));
    EXPECT_TRUE(eventually([&] { return process_gone(root); })) << c.project;
    if (fs::exists(dir / "tree.pids")) {
      const auto tree = wait_for_tree(dir);
      EXPECT_TRUE(eventually([&] { return process_gone(tree.server) && process_gone(tree.child); })) << c.project;
    }
    EXPECT_FALSE(preview_record(c.project).has_value()) << c.project;
  }
}

TEST_F(PreviewHandlers, StopWithoutARunningPreviewSucceedsAndAnUnknownProjectIsNotFound) {
  sandbox.add_project("idle");
  Service stopped;
  stopped.service_type = ServiceType::Preview;
  sandbox.add_project("stopped", {stopped});

  ::testing::internal::CaptureStderr();
  auto idle = stop_preview::stop_preview(stop_request("idle"), kFastKill);
  auto never_ran = stop_preview::stop_preview(stop_request("stopped"), kFastKill);
  auto unknown = stop_preview::stop_preview(stop_request("nope"), kFastKill);
  const std::string lines = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(idle.ok());
  EXPECT_TRUE(idle->success());
  ASSERT_TRUE(never_ran.ok());
  EXPECT_TRUE(never_ran->success());
  EXPECT_NE(lines.find("No preview service found for project: idle"), std::string::npos);
  EXPECT_NE(lines.find("No preview running for project: stopped"), std::string::npos);
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error(), Status::not_found("Environment not found for project: nope"));
}

TEST_F(PreviewHandlers, RestartReplacesTheRunningTreeAndPassesOnTheStartsStatus) {
  const auto dir = add_preview_project("p3");
  auto first = start_preview::start_preview(start_request("p3"), ports);
  ASSERT_TRUE(first.ok()) << first.error().to_string();
  const auto old_tree = wait_for_tree(dir);
  fs::remove(dir / "tree.pids");

  RestartPreviewRequest restart;
  restart.set_project_id("p3");
  ::testing::internal::CaptureStderr();
  auto restarted = restart_preview::restart_preview(
      restart, {.kill_pause = kFastKill, .restart_pause = 10ms, .ports = ports});
  const std::string lines = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(restarted.ok()) << restarted.error().to_string();
  EXPECT_TRUE(in_range(restarted->url(), ports)) << restarted->url();
  EXPECT_NE(lines.find("Successfully restarted preview for project: p3"), std::string::npos);
  EXPECT_TRUE(eventually([&] { return process_gone(old_tree.server) && process_gone(old_tree.child); }));
  const auto new_tree = wait_for_tree(dir);
  EXPECT_NE(new_tree.server, old_tree.server);
  EXPECT_EQ(preview_record("p3")->pid, new_tree.server);
  EXPECT_TRUE(stop_preview::stop_preview(stop_request("p3"), kFastKill).ok());

  restart.set_project_id("nope");
  ::testing::internal::CaptureStderr();
  auto missing = restart_preview::restart_preview(
      restart, {.kill_pause = kFastKill, .restart_pause = 10ms, .ports = ports});
  const std::string missing_lines = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), Status::not_found("Environment not found for project: nope"));
  EXPECT_NE(missing_lines.find("Failed to stop preview for project nope: "), std::string::npos);
  EXPECT_NE(missing_lines.find("Failed to restart preview for project nope: "), std::string::npos);
}

}  // namespace
}  // namespace corvane::handlers
