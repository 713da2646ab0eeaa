// The backend library started in this process: free ports, the published
// cells, the variables handed to services, and every failure reported to
// the front end twice.
#include "startup/backend_start.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <fstream>
#include <future>
#include <thread>

#include "app/events/app_events.hpp"
#include "backend_client/corvane_client.hpp"
#include "common/loopback.hpp"
#include "common/temp_dir.hpp"
#include "core/cells.hpp"
#include "handlers/list_dependencies.hpp"
#include "process/process.hpp"
#include "services/service_environment.hpp"
#include "support/fake_shell.hpp"
#include "support/startup_fakes.hpp"
#include "telemetry/file_logger.hpp"
#include "telemetry/otlp/collector.hpp"
#include "util/global_state.hpp"
#include "util/logging.hpp"

namespace velmora_studio_lib::startup {
namespace {

namespace fs = std::filesystem;
using testing::unused_port;
using corvane::testing::TempDir;
using namespace std::chrono_literals;

std::vector<std::string> payloads(const testing::FakeAppHandle& app, std::string_view event) {
  std::vector<std::string> out;
  for (const auto& e : app.emitted(event)) out.push_back(e.payload.get<std::string>());
  return out;
}

class BackendStart : public ::testing::Test {
 protected:
  void SetUp() override {
    log_ = corvane::log::capture();
    fs::create_directories(data());
  }

  fs::path data() const { return root_.path() / "app"; }
  std::shared_ptr<testing::FakeInstallation> installation() const {
    return std::make_shared<testing::FakeInstallation>(data(), root_.path() / "res", root_.path() / "bin");
  }

  TempDir root_;
  corvane::log::CapturingLogger* log_ = nullptr;
};

TEST_F(BackendStart, ServesOnTheFirstFreePortsAndPublishesThem) {
  SESSION_ID().set("session-1");
  // Ports held by another program are passed over.
  auto grpc_taken = corvane::testing::listen_on_loopback();
  auto http_taken = corvane::testing::listen_on_loopback();
  BackendStartOptions options;
  options.first_grpc_port = grpc_taken.port;
  options.first_http_port = http_taken.port;
  std::promise<std::function<void()>> grpc_stop;
  std::promise<std::function<void()>> http_stop;
  options.serve_hooks = {[&](std::function<void()> stop) { grpc_stop.set_value(std::move(stop)); },
                         [&](std::function<void()> stop) { http_stop.set_value(std::move(stop)); }};

  testing::FakeAppHandle app;
  ::testing::internal::CaptureStdout();
  auto started = std::async(std::launch::async, [&] { return start_corvane_inner(app, *installation(), options); });
  auto stop_grpc = grpc_stop.get_future().get();
  auto stop_http = http_stop.get_future().get();

  const auto grpc_port = corvane_client::GRPC_PORT().get();
  ASSERT_TRUE(grpc_port);
  EXPECT_GT(*grpc_port, grpc_taken.port);
  ASSERT_TRUE(CORVANE_HTTP_PORT().is_set());
  EXPECT_GT(*CORVANE_HTTP_PORT().get(), http_taken.port);
  EXPECT_TRUE(corvane_client::is_corvane_running());

  // The services get the variables; this process's environment is untouched.
  namespace services = corvane::services;
  EXPECT_EQ(services::value("VELMORA_STUDIO_VERSION"), "0.0.60");
  EXPECT_EQ(services::value("SESSION_ID"), "session-1");
  EXPECT_EQ(services::value("DEVICE_ID"), "session-1");
  // The build's collector (none by default, which the services see as empty).
  EXPECT_EQ(services::value("OTEL_EXPORTER_OTLP_ENDPOINT"), otlp::collector_settings().base_url);
  EXPECT_EQ(std::getenv("SESSION_ID"), nullptr);

  stop_grpc();
  stop_http();
  ASSERT_TRUE(started.get());
  const std::string printed = ::testing::internal::GetCapturedStdout();
  ::close(grpc_taken.fd);
  ::close(http_taken.fd);

  const std::string h = std::to_string(*CORVANE_HTTP_PORT().get());
  const std::string g = std::to_string(*grpc_port);
  for (const std::string& line : std::vector<std::string>{"🌐 [CORVANE STARTUP] Found available HTTP port: " + h,
                                  "✅ [CORVANE STARTUP] Successfully set CORVANE_HTTP_PORT to " + h,
                                  "🔧 [CORVANE STARTUP] Initializing Corvane library with gRPC port " + g +
                                      " and HTTP port " + h,
                                  "✅ [CORVANE STARTUP] Corvane servers shut down gracefully"}) {
    EXPECT_NE(printed.find(line), std::string::npos) << line;
  }
  EXPECT_EQ(payloads(app, kLogLineEvent),
            (std::vector<std::string>{"Initializing Corvane...", "Corvane initialized, starting gRPC and HTTP servers..."}));
  EXPECT_TRUE(app.emitted(kInitializationFailedEvent).empty());
  EXPECT_TRUE(log_->contains("Initializing Corvane library with config: CorvaneConfig { app_data_path: \"" +
                             data().string() + "\""));
}

// The Access-Control-Allow-Origin that the HTTP API at `port` answers a
// page of `origin` with ("" for none).
std::string allowed_origin(uint16_t port, const std::string& origin) {
  const int fd = corvane::testing::connect_to_loopback(port);
  if (fd < 0) return "no connection";
  const std::string request =
      "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: " + origin + "\r\nConnection: close\r\n\r\n";
  std::string answer;
  if (::write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size())) {
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) answer.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  std::string lower = answer;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  const std::string field = "\r\naccess-control-allow-origin: ";
  const auto at = lower.find(field);
  if (at == std::string::npos) return "";
  const auto begin = at + field.size();
  return answer.substr(begin, answer.find("\r\n", begin) - begin);
}

// The backend in this process serves the pages of the window's own origins
// and no others: the development server's only in the build whose window
// loads it, since any local user may listen at that port when no
// development server runs.
TEST_F(BackendStart, TheHttpApiTrustsTheWindowsOwnPagesOnly) {
  const std::string app = "app://localhost";
  const std::string dev = "http://127.0.0.1:1420";
  const struct Case {
    std::string name;
    std::vector<std::string> page_origins;
    std::vector<std::string> trusted, untrusted;
  } cases[] = {
      {"the embedded front end", {app}, {app}, {dev, "http://localhost:1420"}},
      {"a development build", {app, dev}, {app, dev}, {"http://localhost:1420", "http://127.0.0.1:5173"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BackendStartOptions options;
    options.first_grpc_port = unused_port();
    options.first_http_port = unused_port();
    options.page_origins = c.page_origins;
    std::promise<std::function<void()>> grpc_stop;
    std::promise<std::function<void()>> http_stop;
    std::promise<uint16_t> http_port;
    options.serve_hooks = {[&](std::function<void()> stop) { grpc_stop.set_value(std::move(stop)); },
                           [&](std::function<void()> stop) {
                             http_port.set_value(corvane::app::HTTP_PORT().get());
                             http_stop.set_value(std::move(stop));
                           }};
    testing::FakeAppHandle app_handle;
    auto started =
        std::async(std::launch::async, [&] { return start_corvane_inner(app_handle, *installation(), options); });
    auto stop_grpc = grpc_stop.get_future().get();
    auto stop_http = http_stop.get_future().get();
    const uint16_t port = http_port.get_future().get();
    for (const auto& origin : c.trusted) EXPECT_EQ(allowed_origin(port, origin), origin) << origin;
    for (const auto& origin : c.untrusted) EXPECT_EQ(allowed_origin(port, origin), "") << origin;
    stop_grpc();
    stop_http();
    EXPECT_TRUE(started.get());
  }
}

bool accepts(uint16_t port) {
  const int fd = corvane::testing::connect_to_loopback(port);
  if (fd >= 0) ::close(fd);
  return fd >= 0;
}

// The port of the last "<prefix><port>" record.
uint16_t logged_port(const corvane::log::CapturingLogger& log, const std::string& prefix) {
  uint16_t port = 0;
  for (const auto& record : log.records()) {
    if (record.message.rfind(prefix, 0) == 0) port = static_cast<uint16_t>(std::stoi(record.message.substr(prefix.size())));
  }
  return port;
}

// Takes the two ports the start found, as a second program starting at the
// same moment would, after the search and before the servers bind them
// (the resource directory is asked for in between).
class PortTakingInstallation final : public startup::Installation {
  using Answer = corvane::Result<fs::path, std::string>;

 public:
  PortTakingInstallation(std::shared_ptr<testing::FakeInstallation> paths, const corvane::log::CapturingLogger& log)
      : paths_(std::move(paths)), log_(log) {}
  ~PortTakingInstallation() override {
    for (const int fd : taken_) ::close(fd);
  }
  Answer app_data_dir() const override { return paths_->app_data_dir(); }
  Answer sidecar_dir() const override { return paths_->sidecar_dir(); }
  Answer resource_dir() const override {
    for (const char* found : {"Found available port for Corvane gRPC: ", "Found available port for Corvane HTTP: "}) {
      const uint16_t port = logged_port(log_, found);
      ports_.push_back(port);
      taken_.push_back(corvane::testing::listen_on_loopback_at(port));
    }
    return paths_->resource_dir();
  }
  // gRPC then HTTP, and whether each could be taken.
  std::vector<uint16_t> ports() const { return ports_; }
  bool took_both() const {
    return taken_.size() == 2 && std::all_of(taken_.begin(), taken_.end(), [](int fd) { return fd >= 0; });
  }

 private:
  std::shared_ptr<testing::FakeInstallation> paths_;
  const corvane::log::CapturingLogger& log_;
  mutable std::vector<uint16_t> ports_;
  mutable std::vector<int> taken_;
};

// A second program may take a port between the search and the bind: each
// server then takes the next free port, and the ports published (for the
// desktop's client and for the front end) are the ones it listens on.
TEST_F(BackendStart, APortTakenBeforeTheBindGivesWayToTheNextFreeOne) {
  BackendStartOptions options;
  options.first_grpc_port = unused_port();
  options.first_http_port = unused_port();
  options.port_search.range = 50;
  std::promise<std::function<void()>> grpc_stop;
  std::promise<std::function<void()>> http_stop;
  options.serve_hooks = {[&](std::function<void()> stop) { grpc_stop.set_value(std::move(stop)); },
                         [&](std::function<void()> stop) { http_stop.set_value(std::move(stop)); }};
  PortTakingInstallation taking(installation(), *log_);
  testing::FakeAppHandle app;
  auto started = std::async(std::launch::async, [&] { return start_corvane_inner(app, taking, options); });
  auto grpc_listening = grpc_stop.get_future();
  auto http_listening = http_stop.get_future();
  const auto ready = [](const auto& future) { return future.wait_for(0s) == std::future_status::ready; };
  const auto until = std::chrono::steady_clock::now() + 60s;
  while (!(ready(grpc_listening) && ready(http_listening)) && !ready(started) &&
         std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(taking.took_both());
  ASSERT_FALSE(ready(started)) << "the start ended: " << started.get().error();
  ASSERT_TRUE(ready(grpc_listening) && ready(http_listening)) << "the servers did not listen";
  const auto taken = taking.ports();

  const auto grpc_port = corvane_client::GRPC_PORT().get();
  ASSERT_TRUE(grpc_port);
  EXPECT_GT(*grpc_port, taken[0]);
  EXPECT_EQ(*grpc_port, corvane::util::global_state::get_grpc_port());  // what services are told
  EXPECT_TRUE(corvane_client::is_corvane_running());
  ASSERT_TRUE(CORVANE_HTTP_PORT().is_set());
  EXPECT_GT(*CORVANE_HTTP_PORT().get(), taken[1]);
  EXPECT_TRUE(accepts(*CORVANE_HTTP_PORT().get()));
  EXPECT_TRUE(app.emitted(kInitializationFailedEvent).empty());

  grpc_listening.get()();
  http_listening.get()();
  EXPECT_TRUE(started.get());
}

class ThrowingInstallation final : public startup::Installation {
  using Answer = corvane::Result<fs::path, std::string>;

 public:
  explicit ThrowingInstallation(bool standard) : standard_(standard) {}
  Answer app_data_dir() const override { return fs::path("/tmp"); }
  Answer resource_dir() const override { return fs::path("/tmp"); }
  Answer sidecar_dir() const override {
    if (standard_) throw std::runtime_error("boom");
    throw 42;
  }

 private:
  bool standard_;
};

TEST_F(BackendStart, EveryFailureReachesTheFrontEndTwice) {
  struct Case {
    const char* name;
    std::function<std::shared_ptr<const startup::Installation>()> installation;
    std::function<void(BackendStartOptions&)> ports;
    std::string failure;  // the start's own text
    bool printed;
    bool variables_supplied = false;
  };
  auto held = corvane::testing::listen_on_loopback();
  auto no_free_port_at = [&](uint16_t BackendStartOptions::*first) {
    return [&, first](BackendStartOptions& o) {
      o.port_search.range = 0;
      (o.*first) = held.port;
    };
  };
  auto answer = [](testing::FakeInstallation::Answer app_data, testing::FakeInstallation::Answer resources,
                       testing::FakeInstallation::Answer sidecar) {
    return [=] { return std::make_shared<testing::FakeInstallation>(app_data, resources, sidecar); };
  };
  const fs::path bin = root_.path() / "bin";
  const fs::path res = root_.path() / "res";
  const std::string data_dir_as_file = (root_.path() / "metadata-is-a-directory").string();
  fs::create_directories(fs::path(data_dir_as_file) / ".corvane-metadata");
  // App data that a backend still running there holds (a `corvane` of the
  // user's by its command line): its services must not be started twice.
  auto holder = corvane::process::spawn(
      corvane::process::Command("/bin/bash").add_args({"-c", "exec -a corvane sleep 60"}));
  ASSERT_TRUE(holder) << holder.error();
  const fs::path holder_command_line = "/proc/" + std::to_string(holder->pid) + "/cmdline";
  for (int i = 0; i < 400 && corvane::testing::read_file(holder_command_line).rfind("corvane", 0) != 0; ++i) {
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_EQ(corvane::testing::read_file(holder_command_line).rfind("corvane", 0), 0u) << "the holder did not start";
  const fs::path held_data = root_.path() / "held";
  fs::create_directories(held_data);
  {
    std::ofstream(held_data / ".corvane-metadata")
        << R"({"corvane":{"pid":)" << holder->pid << R"(,"ssl_strategy":null},"environments":{}})";
  }
  const std::vector<Case> cases = {
      {"no free gRPC port", answer(data(), res, bin), no_free_port_at(&BackendStartOptions::first_grpc_port),
       "No available port found for starting Corvane gRPC", false},
      {"no free HTTP port", answer(data(), res, bin), no_free_port_at(&BackendStartOptions::first_http_port),
       "No available port found for starting Corvane HTTP", true},
      {"sidecar directory unknown", answer(data(), res, corvane::err(std::string("no shell"))), nullptr,
       "Failed to resolve sidecar directory: no shell", false},
      {"sidecar path not UTF-8", answer(data(), res, fs::path("/opt/\xff")), nullptr,
       "Sidecar path contains invalid UTF-8", false},
      {"app data directory unknown", answer(corvane::err(std::string("no path")), res, bin), nullptr,
       "Failed to get app data directory: no path", false},
      {"app data path not UTF-8", answer(fs::path("/tmp/\xfe"), res, bin), nullptr,
       "App data path contains invalid UTF-8", false},
      {"resource directory unknown", answer(data(), corvane::err(std::string("no res")), bin), nullptr,
       "Failed to resolve resource directory: no res", false},
      {"resource path not UTF-8", answer(data(), fs::path("/tmp/\xfd"), bin), nullptr,
       "Resource path contains invalid UTF-8", false, true},
      {"metadata file unusable", answer(fs::path(data_dir_as_file), res, bin), nullptr,
       "Failed to initialize Corvane: ", true, true},
      {"app data held by a running backend", answer(held_data, res, bin), nullptr,
       "Failed to initialize Corvane: The app data directory " + held_data.string() + " is in use by corvane (PID " +
           std::to_string(holder->pid) + ")",
       true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    corvane_client::GRPC_PORT().set(std::nullopt);
    corvane::services::supply({});
    auto app = std::make_shared<testing::FakeAppHandle>();
    BackendStartOptions options;
    options.first_grpc_port = unused_port();
    options.first_http_port = unused_port();
    options.port_search.range = 20;
    if (c.ports) c.ports(options);
    ::testing::internal::CaptureStdout();
    run_corvane_task(app, c.installation(), options);
    const std::string printed = ::testing::internal::GetCapturedStdout();

    const auto failures = payloads(*app, kInitializationFailedEvent);
    ASSERT_EQ(failures.size(), 2u);
    EXPECT_EQ(failures[0].rfind(c.failure, 0), 0u) << failures[0];
    EXPECT_EQ(failures[1], "Corvane task failed: " + failures[0]);
    EXPECT_TRUE(log_->contains("Corvane task failed: " + failures[0]));
    EXPECT_EQ(printed.find("❌ [CORVANE STARTUP]") != std::string::npos, c.printed) << printed;
    // No server listened: no port is published.
    EXPECT_FALSE(corvane_client::GRPC_PORT().get().has_value());
    EXPECT_FALSE(CORVANE_HTTP_PORT().is_set());
    // Handed on before the resource path is judged.
    EXPECT_EQ(corvane::services::value("VELMORA_STUDIO_VERSION").has_value(),
              c.variables_supplied);
  }
  EXPECT_EQ(corvane::testing::read_file(held_data / ".corvane-metadata"),
            R"({"corvane":{"pid":)" + std::to_string(holder->pid) + R"(,"ssl_strategy":null},"environments":{}})");
  (void)corvane::process::signal(holder->pid, SIGKILL);
  (void)corvane::process::wait(holder->pid, 5s);
  ::close(held.fd);
}

TEST_F(BackendStart, AnEscapingExceptionIsReportedAsAPanic) {
  for (const bool standard : {true, false}) {
    auto app = std::make_shared<testing::FakeAppHandle>();
    BackendStartOptions options;
    options.first_grpc_port = unused_port();
    options.first_http_port = unused_port();
    options.port_search.range = 20;
    run_corvane_task(app, std::make_shared<ThrowingInstallation>(standard), options);
    const std::string expected = standard ? "Corvane task panicked: boom" : "Corvane task panicked: Unknown panic";
    EXPECT_EQ(payloads(*app, kInitializationFailedEvent), std::vector<std::string>{expected});
    EXPECT_TRUE(log_->contains(expected));
  }
}


// Standard output and error that take nothing now (a pipe nobody reads,
// which the log's echo has filled; a terminal stopped with Ctrl-S) hold
// neither the backend's start in this process nor its servers: their
// start-up and progress lines are left out like an echo that cannot go out,
// instead of waiting for a reader that may never come.
enum class StalledOut { FullPipe, StoppedTerminal };
// What the backend in this process does meanwhile: its start, or a request
// the front end sends once it runs (its handler prints progress lines).
enum class Run { Start, Request };

// In a process of its own: standard output and error made `out`, the desktop's log
// installed, the backend started (or a request's handler run); exits 0 once
// it has run whole, 1 when it is still held after 20 s.
[[noreturn]] void start_with_stalled_output(StalledOut out, const fs::path& root, Run run = Run::Start) {
  int ends[2];
  if (out == StalledOut::FullPipe) {
    if (::pipe(ends) != 0) std::_Exit(10);
    ::fcntl(ends[1], F_SETFL, O_NONBLOCK);
    const std::string chunk(4096, 'x');
    while (::write(ends[1], chunk.data(), chunk.size()) > 0) {
    }
    ::fcntl(ends[1], F_SETFL, 0);
  } else {
    if (::openpty(&ends[0], &ends[1], nullptr, nullptr, nullptr) != 0) std::_Exit(10);
    termios mode{};
    ::tcgetattr(ends[1], &mode);
    mode.c_iflag |= IXON;
    ::tcsetattr(ends[1], TCSANOW, &mode);
    const char stop = 0x13;  // what the terminal sends for Ctrl-S
    if (::write(ends[0], &stop, 1) != 1) std::_Exit(10);
    for (int i = 0;; ++i) {
      pollfd room{ends[1], POLLOUT, 0};
      if (::poll(&room, 1, 0) == 0) break;
      if (i == 1000) std::_Exit(11);
      std::this_thread::sleep_for(1ms);
    }
  }
  std::fflush(nullptr);
  // Both streams, as a terminal has them, or `velmora-studio 2>&1 | less`.
  ::dup2(ends[1], STDOUT_FILENO);
  ::dup2(ends[1], STDERR_FILENO);
  ::close(ends[1]);  // the reader's end stays open and reads nothing

  file_logger::WriterSettings writer;
  writer.log_dir = root / "logs";
  file_logger::FileLogger::Options logging;
  logging.writer = writer;
  if (!file_logger::install(std::make_unique<file_logger::FileLogger>(std::move(logging)))) std::_Exit(12);

  if (run == Run::Request) {
    corvane::util::global_state::APP_DATA_PATH().set((root / "data").string());
    auto answered = std::make_shared<std::promise<void>>();
    auto done = answered->get_future();
    std::thread([=] {
      corvane::ListDependenciesArg request;
      request.set_env_name("absent");
      (void)corvane::handlers::list_dependencies::list_dependencies(request);
      answered->set_value();
    }).detach();
    std::_Exit(done.wait_for(20s) == std::future_status::ready ? 0 : 1);
  }

  BackendStartOptions options;
  options.first_grpc_port = unused_port();
  options.first_http_port = unused_port();
  // Each server stops once it listens: the start has run whole.
  auto stop_soon = [](std::function<void()> stop) { std::thread(std::move(stop)).detach(); };
  options.serve_hooks = {stop_soon, stop_soon};
  auto app = std::make_shared<testing::FakeAppHandle>();
  auto installation = std::make_shared<testing::FakeInstallation>(root / "app", root / "res", root / "bin");
  auto ended = std::make_shared<std::promise<bool>>();
  auto result = ended->get_future();
  std::thread([=] { ended->set_value(start_corvane_inner(*app, *installation, options).ok()); }).detach();
  if (result.wait_for(20s) != std::future_status::ready) std::_Exit(1);
  std::_Exit(result.get() ? 0 : 2);
}

// Standard output that takes nothing now (a pipe nobody reads, which the
// log's echo has filled; a terminal stopped with Ctrl-S) holds neither the
// backend's start in this process nor its servers: their start-up lines are
// left out like an echo that cannot go out, instead of waiting for a reader
// that may never come.
TEST(BackendStartOutput, StandardOutputThatTakesNothingHoldsNoStart) {
  for (const StalledOut out : {StalledOut::FullPipe, StalledOut::StoppedTerminal}) {
    SCOPED_TRACE(out == StalledOut::FullPipe ? "a full pipe nobody reads" : "a terminal stopped with Ctrl-S");
    TempDir root;
    fs::create_directories(root.path() / "app");
    EXPECT_EXIT(start_with_stalled_output(out, root.path()), ::testing::ExitedWithCode(0), "");
  }
}

// The same streams hold no request of the front end's either once the
// backend runs: the lines its handlers print as they go (an environment
// activated, its dependencies read) are the backend's progress lines too.
TEST(BackendStartOutput, StandardErrorThatTakesNothingHoldsNoRequest) {
  for (const StalledOut out : {StalledOut::FullPipe, StalledOut::StoppedTerminal}) {
    SCOPED_TRACE(out == StalledOut::FullPipe ? "a full pipe nobody reads" : "a terminal stopped with Ctrl-S");
    TempDir root;
    EXPECT_EXIT(start_with_stalled_output(out, root.path(), Run::Request), ::testing::ExitedWithCode(0), "");
  }
}

}  // namespace
}  // namespace velmora_studio_lib::startup
