// `corvane start` as a process: a real Python gRPC client calls every method
// and the requests the service refuses; the backend ends with its parent.
// `corvane create` and start-up failures end with their exit statuses.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <nlohmann/json.hpp>

#include "parent_monitor.hpp"
#include "support/test_support.hpp"
#include "utils/process.hpp"

namespace {

namespace fs = std::filesystem;
namespace process = corvane::utils::process;
using corvane::testing::FakeUv;
using corvane::testing::TempDir;
using namespace std::chrono_literals;

std::string corvane_binary() { return std::string(VELMORA_BINARY_DIR) + "/src-corvane/corvane"; }

std::string quoted(const std::string& text) { return "'" + text + "'"; }

// A port the kernel hands out for 127.0.0.1. Backends started by tests that
// run side by side must not all search from 50051: two of them would find the
// same free port and one would fail to bind it.
std::string ephemeral_port() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    if (fd >= 0) close(fd);
    return "0";
  }
  close(fd);
  return std::to_string(ntohs(addr.sin_port));
}

// Reads lines from `fd` until one contains `marker`, for at most `timeout`.
std::optional<std::string> read_until(int fd, std::string_view marker, std::chrono::milliseconds timeout) {
  std::string pending;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char buffer[4096];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) return std::nullopt;
    pending.append(buffer, static_cast<size_t>(n));
    size_t end;
    while ((end = pending.find('\n')) != std::string::npos) {
      std::string line = pending.substr(0, end);
      pending.erase(0, end + 1);
      if (line.find(marker) != std::string::npos) return line;
    }
  }
  return std::nullopt;
}

constexpr std::string_view BIND_LINE = "✅ [GRPC SERVER] Attempting to bind and serve on: 127.0.0.1:";

// An app data, sidecar and resources directory with the fake uv.
struct Install {
  TempDir root;
  fs::path app_data = root.path() / "app data";
  fs::path sidecar = root.path() / "sidecar";
  fs::path resources = root.path() / "resources";
  FakeUv uv{sidecar};

  Install() { fs::create_directories(resources); }

  std::string options() const {
    return "-d " + quoted(app_data.string()) + " -s " + quoted(sidecar.string()) + " -r " +
           quoted(resources.string());
  }

  // Runs `corvane <args>` through sh to its end; stderr captured.
  process::Output run(const std::string& args) const {
    auto out = process::output(process::Command("/bin/sh").arg("-c").arg(quoted(corvane_binary()) + " " + args));
    EXPECT_TRUE(out) << out.error();
    return out ? std::move(out).value() : process::Output{};
  }
};

// `corvane start` with its stdout piped to the test.
struct Running {
  process::Child child;
  uint16_t port = 0;
  fs::path stderr_file;

  ~Running() {
    if (child.pid != 0) {
      (void)process::signal(child.pid, SIGKILL);
      process::wait(child.pid, 10s);
    }
  }
};

std::unique_ptr<Running> start(const Install& install, const std::string& extra = "") {
  auto running = std::make_unique<Running>();
  running->stderr_file = install.root.path() / "stderr.txt";
  const std::string script = "exec " + quoted(corvane_binary()) + " start " + install.options() +
                             " --grpc-port " + ephemeral_port() + " --http-port 0 " + extra + " 2>" + quoted(running->stderr_file.string());
  auto child = process::spawn(process::Command("/bin/sh").arg("-c").arg(script).set_stdout(process::Stdio::Piped));
  EXPECT_TRUE(child) << child.error();
  if (!child) return nullptr;
  running->child = std::move(child).value();
  auto line = read_until(running->child.stdout_pipe.get(), BIND_LINE, 30s);
  EXPECT_TRUE(line) << corvane::testing::read_file(running->stderr_file);
  if (!line) return nullptr;
  running->port = static_cast<uint16_t>(std::stoi(line->substr(line->find(BIND_LINE) + BIND_LINE.size())));
  return running;
}

nlohmann::json client(uint16_t port, const std::vector<std::string>& labels = {}) {
  process::Command command("/usr/bin/python3");
  command.arg((corvane::testing::fixtures_dir() / "grpc_client.py").string()).arg(std::to_string(port));
  command.add_args(labels);
  auto out = process::output(command);
  EXPECT_TRUE(out) << out.error();
  if (!out || !out->status.success()) {
    ADD_FAILURE() << (out ? out->stderr_bytes : std::string());
    return nlohmann::json::object();
  }
  return nlohmann::json::parse(out->stdout_bytes);
}

TEST(CorvaneStart, ServesEveryMethodAndRefusesBadRequests) {
  Install install;
  auto backend = start(install);
  ASSERT_TRUE(backend);
  const std::string stderr_text = corvane::testing::read_file(backend->stderr_file);
  EXPECT_NE(stderr_text.find("=== Corvane configuration ===\nApp Data Path: " + install.app_data.string()),
            std::string::npos)
      << stderr_text;
  EXPECT_NE(stderr_text.find("\nHTTP Port: 0\n"), std::string::npos) << stderr_text;
  EXPECT_TRUE(fs::exists(install.app_data / ".corvane-metadata"));
  EXPECT_TRUE(fs::exists(install.app_data / "databases" / "velmora_studio.db"));

  const nlohmann::json answers = client(backend->port);
  auto code = [&](const char* label) { return answers.at(label).at("code").get<int>(); };
  auto details = [&](const char* label) { return answers.at(label).at("details").get<std::string>(); };

  EXPECT_EQ(code("HealthCheck"), 0);
  EXPECT_EQ(answers["HealthCheck"]["body"], "0a024f4b");
  EXPECT_EQ(answers["extra-metadata"]["body"], "0a024f4b");

  // Every method is served: it answers, or fails with one of the methods'
  // own codes; none is refused by the transport or fails to decode.
  for (const char* method : {"CreateEnvironment", "CreateKernel", "UpdateEnvVars", "ActivateProject",
                             "DeactivateProject", "ListDependencies", "UpdateDependencies",
                             "UpdateDependenciesNoSync", "EnsurePython", "StartPreview", "StopPreview",
                             "RestartPreview", "ExecutePython", "GetAccessToken", "GetRefreshToken"}) {
    EXPECT_TRUE(code(method) == 0 || code(method) == 3 || code(method) == 5 || code(method) == 7 ||
                code(method) == 12 || code(method) == 13)
        << method << ": " << answers[method].dump();
    EXPECT_EQ(details(method).find("failed to decode"), std::string::npos) << method;
  }
  // The token reads answer OK with exactly one of token (field 1) and error (field 2).
  for (const char* method : {"GetAccessToken", "GetRefreshToken"}) {
    ASSERT_EQ(code(method), 0) << answers[method].dump();
    const std::string body = answers[method]["body"];
    EXPECT_TRUE(body.rfind("0a", 0) == 0 || body.rfind("12", 0) == 0) << body;
  }
  // No runtime archive in the resources: the answer carries the error, never a status.
  EXPECT_EQ(code("EnsurePython"), 0);
  EXPECT_NE(answers["EnsurePython"]["body"].get<std::string>().find("12"), std::string::npos);

  EXPECT_EQ(code("unknown"), 12);
  EXPECT_EQ(details("unknown"), "");
  EXPECT_EQ(code("other-service"), 12);
  EXPECT_EQ(code("oversized"), 11);
  EXPECT_EQ(details("oversized"),
            "Error, decoded message length too large: found 4194305 bytes, the limit is: 4194304 bytes");
  EXPECT_EQ(code("gzip"), 12);
  EXPECT_EQ(details("gzip"), "Content is compressed with `gzip` which isn't supported");
  EXPECT_EQ(code("malformed"), 13);
  EXPECT_EQ(details("malformed"),
            "failed to decode Protobuf message: StartPreviewRequest.project_id: "
            "invalid string value: data is not UTF-8 encoded");
  EXPECT_EQ(code("no-message"), 13);
  EXPECT_EQ(details("no-message"), "Missing request message.");
}

TEST(CorvaneStart, EndsWhenItsParentDies) {
  Install install;
  const fs::path stderr_file = install.root.path() / "stderr.txt";
  // A shell is the parent; it reports the backend's pid, then waits.
  const std::string script = quoted(corvane_binary()) + " start " + install.options() +
                             " --grpc-port " + ephemeral_port() + " --http-port 0 2>" + quoted(stderr_file.string()) +
                             " & echo PID:$!; wait";
  auto shell = process::spawn(process::Command("/bin/sh").arg("-c").arg(script).set_stdout(process::Stdio::Piped));
  ASSERT_TRUE(shell) << shell.error();
  auto pid_line = read_until(shell->stdout_pipe.get(), "PID:", 10s);
  ASSERT_TRUE(pid_line);
  const auto backend = static_cast<process::Pid>(std::stoul(pid_line->substr(pid_line->find(':') + 1)));
  ASSERT_TRUE(read_until(shell->stdout_pipe.get(), BIND_LINE, 30s));
  EXPECT_NE(corvane::testing::read_file(stderr_file).find("Detected parent process PID: " + std::to_string(shell->pid)),
            std::string::npos);

  ASSERT_TRUE(process::signal(shell->pid, SIGKILL));
  process::wait(shell->pid, 10s);
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (corvane::parent_monitor::process_exists(backend) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(50ms);
  }
  const bool ended = !corvane::parent_monitor::process_exists(backend);
  if (!ended) kill(static_cast<pid_t>(backend), SIGKILL);
  EXPECT_TRUE(ended);
  EXPECT_NE(corvane::testing::read_file(stderr_file)
                .find("Parent process " + std::to_string(shell->pid) + " no longer exists, shutting down..."),
            std::string::npos);
}

TEST(CorvaneStart, EndsWithStatusZeroWhenItsParentAndItsStderrReaderAreGone) {
  // The orphaned backend is handed to this process, which can then see how it ended.
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  Install install;
  const fs::path fifo = install.root.path() / "stderr.fifo";
  // The shell is the parent, and a reader it started holds the backend's stderr.
  const std::string script = "mkfifo " + quoted(fifo.string()) + "; cat " + quoted(fifo.string()) +
                             " >/dev/null & echo READER:$!; " + quoted(corvane_binary()) + " start " +
                             install.options() + " --grpc-port " + ephemeral_port() + " --http-port 0 2>" +
                             quoted(fifo.string()) + " & echo PID:$!; wait";
  auto shell = process::spawn(process::Command("/bin/sh").arg("-c").arg(script).set_stdout(process::Stdio::Piped));
  ASSERT_TRUE(shell) << shell.error();
  auto reader_line = read_until(shell->stdout_pipe.get(), "READER:", 10s);
  ASSERT_TRUE(reader_line);
  const pid_t reader = std::stoi(reader_line->substr(reader_line->find(':') + 1));
  auto pid_line = read_until(shell->stdout_pipe.get(), "PID:", 10s);
  ASSERT_TRUE(pid_line);
  const pid_t backend = std::stoi(pid_line->substr(pid_line->find(':') + 1));
  ASSERT_TRUE(read_until(shell->stdout_pipe.get(), BIND_LINE, 30s));

  ASSERT_EQ(kill(reader, SIGKILL), 0);
  ASSERT_TRUE(process::signal(shell->pid, SIGKILL));
  process::wait(shell->pid, 10s);
  // Its goodbye line then goes to a pipe nobody reads; that must not kill it.
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  int status = 0;
  pid_t reaped = 0;
  while (reaped == 0 && std::chrono::steady_clock::now() < deadline) {
    reaped = waitpid(backend, &status, WNOHANG);
    if (reaped == 0) std::this_thread::sleep_for(50ms);
  }
  if (reaped != backend) {
    kill(backend, SIGKILL);
    waitpid(backend, &status, 0);
    FAIL() << "the backend did not end";
  }
  (void)waitpid(reader, nullptr, WNOHANG);
  EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0);
}

TEST(CorvaneRun, ExitStatusesOfCreateAndFailedStarts) {
  Install install;
  // uv venv fails: the creation fails, status 1, after the metadata step.
  install.uv.set_rules(nlohmann::json::array({{{"match", {"venv"}}, {"exit", 2}, {"stderr", "boom"}}}));
  auto failed = install.run("create demo " + install.options());
  EXPECT_EQ(failed.status.code, std::optional<int>(1)) << failed.stderr_bytes;
  EXPECT_NE(failed.stderr_bytes.find("Failed to create environment: code: 'Internal error'"), std::string::npos)
      << failed.stderr_bytes;
  EXPECT_TRUE(fs::exists(install.app_data / ".corvane-metadata"));
  EXPECT_FALSE(fs::exists(install.app_data / "databases")) << "create never touches the database";

  install.uv.set_rules(nlohmann::json::array());
  auto created = install.run("create demo " + install.options());
  EXPECT_EQ(created.status.code, std::optional<int>(0)) << created.stderr_bytes;
  EXPECT_NE(created.stderr_bytes.find("Environment created successfully.\n"), std::string::npos)
      << created.stderr_bytes;

  // A gRPC port that another process listens on: start-up fails, status 1.
  auto holder = start(install);
  ASSERT_TRUE(holder);
  auto busy = install.run("start " + install.options() + " --http-port 0 --grpc-port " +
                          std::to_string(holder->port));
  EXPECT_EQ(busy.status.code, std::optional<int>(1)) << busy.stderr_bytes;
  EXPECT_NE(busy.stdout_bytes.find("❌ [GRPC SERVER] ERROR: Failed to start gRPC server on 127.0.0.1:" +
                                   std::to_string(holder->port) + ": transport error"),
            std::string::npos)
      << busy.stdout_bytes;
  EXPECT_NE(busy.stderr_bytes.find("Failed to start Corvane servers: transport error"), std::string::npos)
      << busy.stderr_bytes;

  auto usage = install.run("start --grpc-port 70000");
  EXPECT_EQ(usage.status.code, std::optional<int>(2));
  auto version = install.run("start -V");
  EXPECT_EQ(version.status.code, std::optional<int>(0));
  EXPECT_EQ(version.stdout_bytes, "corvane-start 0.1.0\n");
}

}  // namespace
