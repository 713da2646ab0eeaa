// `corvane start` as a process: a real Python gRPC client calls every method
// and the requests the service refuses; the backend ends with its parent.
// `corvane create` and start-up failures end with their exit statuses.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <thread>

#include <nlohmann/json.hpp>

#include "common/loopback.hpp"
#include "corvane.pb.h"
#include "support/sandbox.hpp"
#include "process/process.hpp"
#include "process/shutdown.hpp"

namespace {

namespace fs = std::filesystem;
namespace process = corvane::process;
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

// The lines of a pipe, read as they come. What a read brings beyond the
// line asked for stays for the next call: two lines often arrive in one read.
class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}

  // The next line that contains `marker`, waiting at most `timeout`; none at
  // the end of the stream or when the time is up.
  std::optional<std::string> until(std::string_view marker, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      size_t end;
      while ((end = pending_.find('\n')) != std::string::npos) {
        std::string line = pending_.substr(0, end);
        pending_.erase(0, end + 1);
        if (line.find(marker) != std::string::npos) return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buffer[4096];
      const ssize_t n = read(fd_, buffer, sizeof buffer);
      if (n <= 0) return std::nullopt;
      pending_.append(buffer, static_cast<size_t>(n));
    }
  }

 private:
  int fd_;
  std::string pending_;
};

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

// `corvane start` with its stdout piped to the test. The backend leads a
// process group of its own, which the test kills at its end whatever
// happened, services and all.
struct Running {
  process::Child child;
  std::unique_ptr<corvane::testing::ProcessGroupGuard> group;
  std::unique_ptr<LineReader> stdout_lines;
  uint16_t port = 0;
  fs::path stderr_file;
};

std::unique_ptr<Running> start(const Install& install, const std::string& extra = "") {
  auto running = std::make_unique<Running>();
  running->stderr_file = install.root.path() / "stderr.txt";
  const std::string script = "exec " + quoted(corvane_binary()) + " start " + install.options() +
                             " --grpc-port " + ephemeral_port() + " --http-port 0 " + extra + " 2>" + quoted(running->stderr_file.string());
  auto child = process::spawn(
      process::Command("/bin/sh").arg("-c").arg(script).set_stdout(process::Stdio::Piped).process_group());
  EXPECT_TRUE(child) << child.error();
  if (!child) return nullptr;
  running->child = std::move(child).value();
  running->group = std::make_unique<corvane::testing::ProcessGroupGuard>(static_cast<pid_t>(running->child.pid));
  running->stdout_lines = std::make_unique<LineReader>(running->child.stdout_pipe.get());
  auto line = running->stdout_lines->until(BIND_LINE, 30s);
  EXPECT_TRUE(line) << corvane::testing::read_file(running->stderr_file);
  if (!line) return nullptr;
  running->port = static_cast<uint16_t>(std::stoi(line->substr(line->find(BIND_LINE) + BIND_LINE.size())));
  return running;
}

// A shell running `script` as the leader of a new process group, which the
// guard kills at the test's end; its stdout is read by lines.
struct Shell {
  process::Child child;
  std::unique_ptr<corvane::testing::ProcessGroupGuard> group;
  std::unique_ptr<LineReader> lines;

  // The number after "<label>:" on the next line that has it.
  std::optional<pid_t> pid_after(std::string_view label) {
    auto line = lines->until(std::string(label) + ":", 10s);
    if (!line) return std::nullopt;
    return std::stoi(line->substr(line->find(':') + 1));
  }
};

std::unique_ptr<Shell> run_shell(const std::string& script) {
  auto child = process::spawn(
      process::Command("/bin/sh").arg("-c").arg(script).set_stdout(process::Stdio::Piped).process_group());
  EXPECT_TRUE(child) << child.error();
  if (!child) return nullptr;
  auto shell = std::make_unique<Shell>();
  shell->child = std::move(child).value();
  shell->group = std::make_unique<corvane::testing::ProcessGroupGuard>(static_cast<pid_t>(shell->child.pid));
  shell->lines = std::make_unique<LineReader>(shell->child.stdout_pipe.get());
  return shell;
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

// A call of `method` with `message` for the client's "raw:" labels.
std::string raw_call(std::string_view method, const google::protobuf::Message& message) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string label = "raw:" + std::string(method) + ":";
  for (unsigned char c : message.SerializeAsString()) {
    label += kDigits[c >> 4];
    label += kDigits[c & 15];
  }
  return label;
}

corvane::EnvironmentConfig environment_config(const std::string& name, int32_t type) {
  corvane::EnvironmentConfig config;
  config.set_name(name);
  config.set_env_type(type);
  return config;
}

// The application's service as the fake uv runs it: it announces its pid as
// a server does and stays up with a child of its own. With `ignores_term`
// both of them ignore SIGTERM.
void install_service(const Install& install, bool ignores_term) {
  corvane::testing::write_file(install.resources / "resources" / "src_backend-0.1.0-py3-none-any.whl", "");
  const std::string script = std::string(ignores_term ? "trap '' TERM; " : "") + "sleep 60 & wait";
  install.uv.set_rules(nlohmann::json::array({{{"match", {"server"}},
                                               {"stderr", "INFO:     Started server process [{pid}]\n"},
                                               {"exec", {"/bin/sh", "-c", script}}}}));
}

// Creates "application_backend" through the running backend; the pid its
// service was recorded with.
std::optional<process::Pid> create_service(const Install& install, const Running& backend) {
  const std::string call = raw_call("CreateEnvironment", environment_config("application_backend", 0));
  const auto answers = client(backend.port, {call});
  if (!answers.contains(call) || answers[call]["code"] != 0) {
    ADD_FAILURE() << answers.dump() << corvane::testing::read_file(backend.stderr_file);
    return std::nullopt;
  }
  const auto stored = nlohmann::json::parse(corvane::testing::read_file(install.app_data / ".corvane-metadata"));
  const auto& pid = stored["environments"]["application_backend"]["services"][0]["pid"];
  if (!pid.is_number()) return std::nullopt;
  return pid.get<process::Pid>();
}

// The descriptors of a process: number -> what it is (a path, "socket:[...]",
// "pipe:[...]").
std::map<int, std::string> descriptors(process::Pid pid) {
  std::map<int, std::string> out;
  const fs::path dir = "/proc/" + std::to_string(pid) + "/fd";
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    out[std::stoi(entry.path().filename().string())] = fs::read_symlink(entry.path(), ec).string();
  }
  return out;
}

// Whether descriptor `fd` of process `pid` is close-on-exec.
bool close_on_exec(process::Pid pid, int fd) {
  const std::string info =
      corvane::testing::read_file("/proc/" + std::to_string(pid) + "/fdinfo/" + std::to_string(fd));
  const auto at = info.find("flags:");
  if (at == std::string::npos) return true;  // closed meanwhile
  return (std::stoul(info.substr(at + 6), nullptr, 8) & O_CLOEXEC) != 0;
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

TEST(CorvaneStart, ServicesGetNoneOfTheBackendsDescriptors) {
  Install install;
  install_service(install, /*ignores_term=*/false);
  auto backend = start(install);
  ASSERT_TRUE(backend);
  const auto service = create_service(install, *backend);
  ASSERT_TRUE(service);

  // What the backend opens is close-on-exec: its listeners above all.
  for (const auto& [fd, what] : descriptors(backend->child.pid)) {
    if (fd > 2) {
      EXPECT_TRUE(close_on_exec(backend->child.pid, fd)) << fd << " " << what;
    }
  }
  // The service holds its three standard streams and nothing else, so no
  // survivor can keep the backend's ports bound.
  const auto held = descriptors(*service);
  for (const auto& [fd, what] : held) {
    EXPECT_LE(fd, 2) << what;
    EXPECT_EQ(what.rfind("socket:", 0), std::string::npos) << fd << " " << what;
  }
  EXPECT_EQ(held.size(), 3u);
}

TEST(CorvaneStart, SigtermAndSigintStopEveryProcessTreeBeforeTheBackendEnds) {
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sigabbrev_np(sig));
    Install install;
    install_service(install, /*ignores_term=*/true);
    auto backend = start(install);
    ASSERT_TRUE(backend);
    const auto service = create_service(install, *backend);
    ASSERT_TRUE(service);
    const auto below = process::ps_children(*service);
    ASSERT_EQ(below.size(), 1u) << "the service's own child";

    const auto begin = std::chrono::steady_clock::now();
    ASSERT_EQ(kill(static_cast<pid_t>(backend->child.pid), sig), 0);
    const auto status = process::wait(backend->child.pid, 20s);
    ASSERT_TRUE(status) << "the backend did not end";
    // The service ignores SIGTERM: it took the grace and SIGKILL.
    EXPECT_GE(std::chrono::steady_clock::now() - begin, corvane::process::DEFAULT_KILL_GRACE);
    EXPECT_EQ(status->signal, std::optional<int>(sig)) << status->to_string();
    for (process::Pid pid : {*service, below[0]}) {
      EXPECT_TRUE(corvane::testing::eventually([&] { return corvane::testing::process_gone(pid); }, 5s))
          << pid << " outlived the backend";
    }
    EXPECT_NE(corvane::testing::read_file(backend->stderr_file).find(corvane::process::received_line(sig)),
              std::string::npos);
  }
}

TEST(CorvaneStart, HugeInputsGiveReadableStatuses) {
  Install install;
  auto backend = start(install);
  ASSERT_TRUE(backend);
  // A project, so that ExecutePython gets as far as the script's path.
  const std::string activate = raw_call("ActivateProject", environment_config("p1", 1));
  ASSERT_EQ(client(backend->port, {activate})[activate]["code"], 0);

  const std::string name(20000, 'n');
  std::string euros;
  while (euros.size() < 20000) euros += "\xe2\x82\xac";
  const std::string clipped = name.substr(0, 1024) + "...";

  corvane::KernelConfig kernel;
  kernel.set_name(name);
  corvane::EnvVarsUpdate vars;
  vars.set_env_name(name);
  vars.set_env_vars("{}");
  corvane::ListDependenciesArg list;
  list.set_env_name(name);
  corvane::UpdateDependenciesArg update;
  update.set_env_name(name);
  update.set_dependencies("a");
  corvane::StartPreviewRequest start_preview;
  start_preview.set_project_id(name);
  corvane::StopPreviewRequest stop_preview;
  stop_preview.set_project_id(name);
  corvane::RestartPreviewRequest restart_preview;
  restart_preview.set_project_id(name);
  corvane::ExecutePythonRequest unknown_project;
  unknown_project.set_project_id(name);
  unknown_project.set_script_path("x.py");
  corvane::ExecutePythonRequest long_script;
  long_script.set_project_id("p1");
  long_script.set_script_path("/" + name);

  const struct {
    std::string call;
    std::string shown;  // what the message holds of the input
  } cases[] = {
      {raw_call("CreateEnvironment", environment_config(name, 0)), clipped},
      {raw_call("CreateEnvironment", environment_config("a/" + name, 0)), ("a/" + name).substr(0, 1024) + "..."},
      {raw_call("CreateEnvironment", environment_config(euros, 2)), euros.substr(0, 1023) + "..."},
      {raw_call("ActivateProject", environment_config(name, 1)), clipped},
      {raw_call("CreateKernel", kernel), clipped},
      {raw_call("UpdateEnvVars", vars), clipped},
      {raw_call("ListDependencies", list), clipped},
      {raw_call("UpdateDependencies", update), clipped},
      {raw_call("UpdateDependenciesNoSync", update), clipped},
      {raw_call("StartPreview", start_preview), clipped},
      {raw_call("StopPreview", stop_preview), clipped},
      {raw_call("RestartPreview", restart_preview), clipped},
      {raw_call("ExecutePython", unknown_project), clipped},
      {raw_call("ExecutePython", long_script), ("/" + name).substr(0, 1024) + "..."},
  };
  std::vector<std::string> calls;
  for (const auto& c : cases) calls.push_back(c.call);
  const auto answers = client(backend->port, calls);
  for (const auto& c : cases) {
    const auto& answer = answers[c.call];
    const std::string method = c.call.substr(4, c.call.find(':', 4) - 4);
    // The operation's own refusal, never the transport's RESOURCE_EXHAUSTED.
    const int code = answer["code"];
    EXPECT_TRUE(code == 3 || code == 5 || code == 13) << method << ": " << code << " " << answer["details"];
    const std::string details = answer["details"];
    EXPECT_LT(details.size(), 4096u) << method;
    EXPECT_NE(details.find(c.shown), std::string::npos) << method << ": " << details.substr(0, 200);
  }
}

TEST(CorvaneStart, RunBackendScriptServesTheDesktopsAppDataDirectory) {
  const fs::path script = corvane::testing::fixtures_dir() / ".." / ".." / ".." / "scripts" / "run-backend.sh";
  const fs::path sidecar = fs::path(corvane_binary()).parent_path();
  TempDir home;
  const struct {
    std::optional<std::string> xdg_data_home;
    fs::path app_data;
  } cases[] = {
      {home.str() + "/xdg", home.path() / "xdg" / "com.velmora.studio"},
      {std::nullopt, home.path() / ".local" / "share" / "com.velmora.studio"},
      {"relative/dir", home.path() / ".local" / "share" / "com.velmora.studio"},  // ignored, as XDG says
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.xdg_data_home.value_or("unset"));
    const fs::path stderr_file = home.path() / "stderr.txt";
    process::Command command("/bin/sh");
    command.arg("-c").arg("exec bash " + quoted(script.string()) + " start --grpc-port " + ephemeral_port() +
                          " --http-port 0 2>" + quoted(stderr_file.string()));
    command.env("HOME", home.str()).env("VELMORA_BUILD_DIR", VELMORA_BINARY_DIR);
    if (c.xdg_data_home) {
      command.env("XDG_DATA_HOME", *c.xdg_data_home);
    } else {
      command.env_remove("XDG_DATA_HOME");
    }
    auto child = process::spawn(command.set_stdout(process::Stdio::Piped).process_group());
    ASSERT_TRUE(child) << child.error();
    corvane::testing::ProcessGroupGuard group(static_cast<pid_t>(child->pid));
    LineReader lines(child->stdout_pipe.get());
    ASSERT_TRUE(lines.until(BIND_LINE, 30s)) << corvane::testing::read_file(stderr_file);
    const std::string printed = corvane::testing::read_file(stderr_file);
    EXPECT_NE(printed.find("App Data Path: " + c.app_data.string() + "\n"), std::string::npos) << printed;
    EXPECT_NE(printed.find("Sidecar Path: " + sidecar.string() + "\n"), std::string::npos) << printed;
    EXPECT_TRUE(fs::exists(c.app_data / ".corvane-metadata"));
  }
}

TEST(CorvaneStart, EndsWhenItsParentDies) {
  Install install;
  const fs::path stderr_file = install.root.path() / "stderr.txt";
  // A shell is the parent; it reports the backend's pid, then waits.
  auto shell = run_shell(quoted(corvane_binary()) + " start " + install.options() + " --grpc-port " +
                         ephemeral_port() + " --http-port 0 2>" + quoted(stderr_file.string()) +
                         " & echo PID:$!; wait");
  ASSERT_TRUE(shell);
  auto backend = shell->pid_after("PID");
  ASSERT_TRUE(backend);
  ASSERT_TRUE(shell->lines->until(BIND_LINE, 30s));
  EXPECT_NE(corvane::testing::read_file(stderr_file)
                .find("Detected parent process PID: " + std::to_string(shell->child.pid)),
            std::string::npos);

  ASSERT_TRUE(process::signal(shell->child.pid, SIGKILL));
  process::wait(shell->child.pid, 10s);
  EXPECT_TRUE(corvane::testing::eventually([&] { return corvane::testing::process_gone(*backend); }, 20s));
  EXPECT_NE(corvane::testing::read_file(stderr_file)
                .find("Parent process " + std::to_string(shell->child.pid) + " no longer exists, shutting down..."),
            std::string::npos);
}

TEST(CorvaneStart, EndsWithStatusZeroWhenItsParentAndItsStderrReaderAreGone) {
  // The orphaned backend is handed to this process, which can then see how it ended.
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  Install install;
  const fs::path fifo = install.root.path() / "stderr.fifo";
  // The shell is the parent, and a reader it started holds the backend's stderr.
  auto shell = run_shell("mkfifo " + quoted(fifo.string()) + "; cat " + quoted(fifo.string()) +
                         " >/dev/null & echo READER:$!; " + quoted(corvane_binary()) + " start " +
                         install.options() + " --grpc-port " + ephemeral_port() + " --http-port 0 2>" +
                         quoted(fifo.string()) + " & echo PID:$!; wait");
  ASSERT_TRUE(shell);
  auto reader = shell->pid_after("READER");
  ASSERT_TRUE(reader);
  auto backend = shell->pid_after("PID");
  ASSERT_TRUE(backend);
  ASSERT_TRUE(shell->lines->until(BIND_LINE, 30s));

  ASSERT_EQ(kill(*reader, SIGKILL), 0);
  ASSERT_TRUE(process::signal(shell->child.pid, SIGKILL));
  process::wait(shell->child.pid, 10s);
  // Its goodbye line then goes to a pipe nobody reads; that must not kill it.
  int status = 0;
  pid_t reaped = 0;
  EXPECT_TRUE(corvane::testing::eventually([&] {
    reaped = waitpid(*backend, &status, WNOHANG);
    return reaped != 0;
  }, 20s));
  ASSERT_EQ(reaped, *backend) << "the backend did not end";
  (void)waitpid(*reader, nullptr, WNOHANG);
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
  // (The backend holding it serves app data of its own: a start on the app
  // data of a running backend ends before it binds anything.)
  Install elsewhere;
  auto holder = start(elsewhere);
  ASSERT_TRUE(holder);
  auto busy = install.run("start " + install.options() + " --http-port 0 --grpc-port " +
                          std::to_string(holder->port));
  EXPECT_EQ(busy.status.code, std::optional<int>(1)) << busy.stderr_bytes;
  EXPECT_NE(busy.stdout_bytes.find("❌ [GRPC SERVER] ERROR: Failed to start gRPC server on 127.0.0.1:" +
                                   std::to_string(holder->port) +
                                   ": transport error: Address already in use (os error 98)"),
            std::string::npos)
      << busy.stdout_bytes;
  EXPECT_NE(busy.stderr_bytes.find("Failed to start Corvane servers: transport error: Address already in use (os "
                                   "error 98)"),
            std::string::npos)
      << busy.stderr_bytes;

  // The failing server ends the run while the other is still starting on
  // its own thread; the run must end by its status, never by a crash of the
  // exit under that thread. It did in about one run of four, so each is
  // tried a few times.
  const std::string held = std::to_string(holder->port);
  for (const auto& [taken, ports] : std::vector<std::pair<std::string, std::string>>{
           {"gRPC", "--http-port 0 --grpc-port " + held}, {"HTTP", "--grpc-port 0 --http-port " + held}}) {
    for (int attempt = 0; attempt < 12; ++attempt) {
      auto ended = install.run("start " + install.options() + " " + ports);
      ASSERT_EQ(ended.status.code, std::optional<int>(1))
          << "the " << taken << " port taken, attempt " << attempt << ": " << ended.status.to_string() << "\n"
          << ended.stderr_bytes;
    }
  }

  auto usage = install.run("start --grpc-port 70000");
  EXPECT_EQ(usage.status.code, std::optional<int>(2));
  auto version = install.run("start -V");
  EXPECT_EQ(version.status.code, std::optional<int>(0));
  EXPECT_EQ(version.stdout_bytes, "corvane-start 0.1.0\n");
}

// However many slashes an absolute app data path begins with, it names the
// folder it names: the databases are made and the servers start.
TEST(CorvaneStart, AnAppDataPathWithLeadingSlashesStarts) {
  for (const std::string slashes : {"//", "///"}) {
    SCOPED_TRACE(slashes);
    Install install;
    install.app_data = slashes + install.app_data.string().substr(1);
    auto running = start(install);
    ASSERT_TRUE(running);
    EXPECT_TRUE(fs::is_regular_file(install.app_data / "databases" / "velmora_studio.db"));
  }
}

// The way into a network namespace of the test's own, as a command prefix:
// as root a plain one, otherwise inside a user namespace. Empty, with the
// reason, where neither can be made (a container without the rights).
struct NamespacePrefix {
  std::string prefix;
  std::string why_not;
};
NamespacePrefix network_namespace_prefix() {
  if (::access("/usr/bin/unshare", X_OK) != 0) return {"", "util-linux's unshare is missing"};
  if (::access("/sbin/ip", X_OK) != 0 && ::access("/usr/sbin/ip", X_OK) != 0 && ::access("/bin/ip", X_OK) != 0) {
    return {"", "iproute2's ip is missing (scripts/install-deps.sh installs it)"};
  }
  std::string why_not;
  for (const char* prefix : {"/usr/bin/unshare -n ", "/usr/bin/unshare -rn "}) {
    auto probe = process::output(process::Command("/bin/sh").arg("-c").arg(
        std::string(prefix) + "/bin/sh -c 'PATH=$PATH:/sbin:/usr/sbin ip link set lo up'"));
    if (probe && probe->status.success()) return {prefix, ""};
    why_not += std::string(prefix) + ": " + (probe ? probe->stderr_bytes : probe.error()) + " ";
  }
  return {"", "no network namespace can be made here: " + why_not};
}

// Where IPv6 is turned off, [::1] does not exist: it takes no port from
// anybody, and the backend finds its ports on 127.0.0.1. Where no loopback
// address exists at all, nothing can be had.
TEST(CorvaneStart, FindsItsPortWithoutIpv6) {
  const auto into = network_namespace_prefix();
  if (into.prefix.empty()) GTEST_SKIP() << into.why_not;
  const struct {
    const char* name;
    const char* setup;
    bool serves;
  } cases[] = {
      {"IPv6 on", "ip link set lo up", true},
      {"IPv6 off", "ip link set lo up && echo 1 > /proc/sys/net/ipv6/conf/lo/disable_ipv6", true},
      {"no loopback address",
       "ip link set lo up && ip addr del 127.0.0.1/8 dev lo && echo 1 > /proc/sys/net/ipv6/conf/lo/disable_ipv6",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Install install;
    const fs::path stderr_file = install.root.path() / "stderr.txt";
    const fs::path script = install.root.path() / "in-namespace.sh";
    corvane::testing::write_file(script, "PATH=$PATH:/sbin:/usr/sbin; " + std::string(c.setup) + " && exec " +
                                             quoted(corvane_binary()) + " start " + install.options() +
                                             " --grpc-port 0 --http-port 0 2>" + quoted(stderr_file.string()) +
                                             "\n");
    auto child = process::spawn(process::Command("/bin/sh")
                                    .arg("-c")
                                    .arg("exec " + into.prefix + "/bin/sh " + quoted(script.string()))
                                    .set_stdout(process::Stdio::Piped)
                                    .process_group());
    ASSERT_TRUE(child) << child.error();
    corvane::testing::ProcessGroupGuard group(static_cast<pid_t>(child->pid));
    LineReader lines(child->stdout_pipe.get());
    const auto bound = lines.until(BIND_LINE, 60s);
    const std::string errors = corvane::testing::read_file(stderr_file);
    if (c.serves) {
      ASSERT_TRUE(bound) << errors;
      EXPECT_NE(bound->find("127.0.0.1:50051"), std::string::npos) << *bound;
      EXPECT_EQ(errors.find("unavailable on [::1]"), std::string::npos) << errors;
    } else {
      EXPECT_FALSE(bound) << errors;
      EXPECT_EQ(process::wait(child->pid, 30s).value_or(process::ExitStatus{}).code, std::optional<int>(1))
          << corvane::testing::read_file(stderr_file);
    }
  }
}

// A second run on the app data of a running backend leaves that backend's
// records alone: `create` makes its environment beside them, a second
// `start` names the process that holds the app data and ends. The backend
// then still knows its service is running, and starts no second one.
TEST(CorvaneStart, ASecondRunLeavesTheRunningBackendsServicesAsTheyAre) {
  Install install;
  install_service(install, /*ignores_term=*/false);
  auto backend = start(install);
  ASSERT_TRUE(backend);
  const auto service = create_service(install, *backend);
  ASSERT_TRUE(service);
  const fs::path metadata = install.app_data / ".corvane-metadata";
  auto recorded = [&] { return nlohmann::json::parse(corvane::testing::read_file(metadata)); };
  const auto before = recorded();
  ASSERT_EQ(before["corvane"]["pid"], backend->child.pid);

  const struct {
    const char* name;
    std::string args;
    int status;
  } runs[] = {
      {"create", "create other " + install.options(), 0},
      // On the backend's own port, so that before anything else it would
      // fail to bind, and end.
      {"start", "start " + install.options() + " --http-port 0 --grpc-port " + std::to_string(backend->port), 1},
  };
  for (const auto& run : runs) {
    SCOPED_TRACE(run.name);
    auto ran = install.run(run.args);
    EXPECT_EQ(ran.status.code, std::optional<int>(run.status)) << ran.stderr_bytes;
    const auto after = recorded();
    EXPECT_EQ(after["corvane"], before["corvane"]);
    EXPECT_EQ(after["environments"]["application_backend"], before["environments"]["application_backend"]);
    if (run.status == 1) {
      EXPECT_NE(ran.stderr_bytes.find("is in use by corvane (PID " + std::to_string(backend->child.pid) + ")"),
                std::string::npos)
          << ran.stderr_bytes;
      EXPECT_EQ(ran.stdout_bytes.find("[GRPC SERVER]"), std::string::npos) << ran.stdout_bytes;
    }
  }
  EXPECT_TRUE(recorded()["environments"].contains("other"));

  const std::string call = raw_call("CreateEnvironment", environment_config("application_backend", 0));
  const auto answers = client(backend->port, {call});
  EXPECT_EQ(answers[call]["code"], 0) << answers.dump();
  EXPECT_EQ(recorded()["environments"]["application_backend"], before["environments"]["application_backend"]);
  EXPECT_TRUE(process::is_alive(*service));
}

// A recorded pid that another program has since been given holds nothing:
// the services it recorded are no longer running, and a run forgets them.
TEST(CorvaneRun, APidNowOfAnotherProgramIsARestart) {
  Install install;
  auto other = process::spawn(process::Command("/bin/sleep").arg("60"));
  ASSERT_TRUE(other) << other.error();
  nlohmann::json stored = {
      {"corvane", {{"pid", other->pid}, {"ssl_strategy", nullptr}}},
      {"environments",
       {{"e", {{"path", install.root.path().string()},
               {"env_type", "Internal"},
               {"services",
                {{{"service_type", "Server"}, {"whl_file", "src_backend"}, {"uv_command", "server"},
                  {"pid", 4242}, {"port", 9000}}}}}}}},
  };
  corvane::testing::write_file(install.app_data / ".corvane-metadata", stored.dump());
  auto ran = install.run("create other " + install.options());
  EXPECT_EQ(ran.status.code, std::optional<int>(0)) << ran.stderr_bytes;
  const auto after = nlohmann::json::parse(corvane::testing::read_file(install.app_data / ".corvane-metadata"));
  EXPECT_NE(after["corvane"]["pid"], other->pid);
  const auto& service = after["environments"]["e"]["services"][0];
  EXPECT_FALSE(service.contains("pid") && service["pid"].is_number()) << after.dump();
  (void)process::signal(other->pid, SIGKILL);
}

// Relative path options are taken against the working directory of the run
// that names them: what that run records still names the same folders for a
// later run started elsewhere, which finds every environment where it is.
TEST(CorvaneRun, RelativePathsAreRecordedAsTheFoldersTheyName) {
  Install install;
  const fs::path elsewhere = install.root.path() / "elsewhere";
  fs::create_directories(elsewhere);
  auto run_in = [](const fs::path& cwd, const std::string& args) {
    auto out = process::output(process::Command("/bin/sh").arg("-c").arg(
        "cd " + quoted(cwd.string()) + " && exec " + quoted(corvane_binary()) + " " + args));
    EXPECT_TRUE(out) << out.error();
    return out ? std::move(out).value() : process::Output{};
  };
  const fs::path app_data = fs::path(install.root.path()) / "app data";
  auto created = run_in(install.root.path(), "create envR -d 'app data' -s sidecar -r ./resources");
  ASSERT_EQ(created.status.code, std::optional<int>(0)) << created.stderr_bytes;
  EXPECT_NE(created.stderr_bytes.find("App Data Path: " + app_data.string() + "\n"), std::string::npos)
      << created.stderr_bytes;
  EXPECT_NE(created.stderr_bytes.find("Sidecar Path: " + install.sidecar.string() + "\n"), std::string::npos)
      << created.stderr_bytes;
  EXPECT_NE(created.stderr_bytes.find("Resources Path: " + install.resources.string() + "\n"), std::string::npos)
      << created.stderr_bytes;
  auto recorded = [&] {
    return nlohmann::json::parse(corvane::testing::read_file(app_data / ".corvane-metadata"))["environments"];
  };
  ASSERT_TRUE(recorded().contains("envR"));
  EXPECT_EQ(recorded()["envR"]["path"], (app_data / "environments" / "envR").string());

  auto held = corvane::testing::listen_on_loopback();
  auto started = run_in(elsewhere, "start " + install.options() + " --http-port 0 --grpc-port " +
                                       std::to_string(held.port));
  ::close(held.fd);
  EXPECT_EQ(started.status.code, std::optional<int>(1)) << started.stderr_bytes;
  ASSERT_TRUE(recorded().contains("envR")) << corvane::testing::read_file(app_data / ".corvane-metadata");
  EXPECT_TRUE(fs::is_directory(app_data / "environments" / "envR"));

  // Named from a folder beside it, which is gone by the next start: the
  // path recorded does not go through that folder.
  // Written relative, or whole as a script writes "$PWD/../data".
  const fs::path work = install.root.path() / "work";
  for (const auto& [env, through_work] : {std::pair<std::string, std::string>{"envW", ".."},
                                         {"envA", quoted(work.string()) + "/.."}}) {
    fs::create_directories(work);
    created = run_in(work, "create " + env + " -d " + through_work + "/'app data' -s " + through_work +
                               "/sidecar -r " + through_work + "/resources");
    ASSERT_EQ(created.status.code, std::optional<int>(0)) << created.stderr_bytes;
    ASSERT_TRUE(recorded().contains(env));
    EXPECT_EQ(recorded()[env]["path"], (app_data / "environments" / env).string());
    fs::remove_all(work);
    auto held_again = corvane::testing::listen_on_loopback();
    started = run_in(elsewhere, "start " + install.options() + " --http-port 0 --grpc-port " +
                                    std::to_string(held_again.port));
    ::close(held_again.fd);
    EXPECT_EQ(started.status.code, std::optional<int>(1)) << started.stderr_bytes;
    EXPECT_TRUE(recorded().contains(env)) << corvane::testing::read_file(app_data / ".corvane-metadata");
  }
}

// A path that is not text ends the run before anything is stored: no
// directory of a changed name, no metadata file.
TEST(CorvaneRun, PathsThatAreNotTextEndTheRunBeforeAnythingIsStored) {
  Install install;
  const fs::path bad = install.root.path() / std::string("data\xff", 5);
  fs::create_directories(bad);
  const struct {
    const char* name;
    std::string command;
    const char* message;
  } cases[] = {
      {"app data path", "create demo -d " + quoted((bad / "app").string()) + " -s " +
                            quoted(install.sidecar.string()) + " -r " + quoted(install.resources.string()),
       "The value of --app-data-path is not valid UTF-8: "},
      {"working directory", "create demo", "The current working directory is not valid UTF-8: "},
  };
  for (const auto& c : cases) {
    auto ran = process::output(process::Command("/bin/sh").arg("-c").arg(
        "cd " + quoted(bad.string()) + " && exec " + quoted(corvane_binary()) + " " + c.command));
    ASSERT_TRUE(ran) << ran.error();
    const auto& run = *ran;
    EXPECT_EQ(run.status.code, std::optional<int>(1)) << c.name << ": " << run.stderr_bytes;
    EXPECT_NE(run.stderr_bytes.find(c.message), std::string::npos) << c.name << ": " << run.stderr_bytes;
    EXPECT_EQ(run.stderr_bytes.find("Corvane"), std::string::npos) << c.name << ": no configuration is printed";
    EXPECT_TRUE(fs::is_empty(bad)) << c.name;
    EXPECT_FALSE(fs::exists(install.root.path() / "data\xEF\xBF\xBD")) << c.name;
  }
}

}  // namespace
