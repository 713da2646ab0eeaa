// The gRPC server start in this process: the port a free-port search finds
// becomes the setting that services started afterwards are told, and a
// search that finds none ends `corvane start` with status 1.
#include "grpc/server.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "app/lib.hpp"
#include "app/startup.hpp"
#include "support/sandbox.hpp"
#include "util/global_state.hpp"
#include "util/logging.hpp"
#include "services/service_start.hpp"
#include "process/process.hpp"

namespace corvane::grpc_server {
namespace {

using namespace std::chrono_literals;
using corvane::testing::eventually;
using corvane::testing::Sandbox;
using nlohmann::json;
namespace gs = util::global_state;

constexpr char kWheel[] = "src_backend-1.0-py3-none-any.whl";
constexpr char kPruneDone[] = "UV cache prune completed successfully";

// A listener on a port the kernel chose for 127.0.0.1, held while it lives:
// a port no other test is searching from or binding.
class HeldPort {
 public:
  HeldPort() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd_, 8) != 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::runtime_error("cannot hold a loopback port");
    }
    port_ = ntohs(address.sin_port);
  }
  ~HeldPort() { ::close(fd_); }
  HeldPort(const HeldPort&) = delete;
  HeldPort& operator=(const HeldPort&) = delete;

  uint16_t port() const { return port_; }

 private:
  int fd_;
  uint16_t port_ = 0;
};

// A free-port search from the held port over `range` further ports.
GrpcStartOptions search_from(const HeldPort& held, uint16_t range) {
  GrpcStartOptions options;
  options.first_searched_port = held.port();
  options.port_search.range = range;
  return options;
}

// Every start launches the cache prune through the sandbox's fake uv; the
// sandbox must outlive it.
void await_prune(const log::CapturingLogger& log) {
  EXPECT_TRUE(eventually([&] { return log.contains(kPruneDone); }));
}

TEST(GrpcServerStart, PortFoundBySearchIsTheOneLaterServicesAreTold) {
  Sandbox sandbox;
  corvane::testing::write_file(sandbox.resources() / "resources" / kWheel, "wheel");
  const std::filesystem::path env_dir = sandbox.app_data() / "environments" / "application_backend";
  std::filesystem::create_directories(env_dir);
  sandbox.uv().set_rules(json::array({{{"match", {"server"}}, {"stderr", "Started server process [77]\n"}}}));
  app::init_global_state(sandbox.app_data().string(), sandbox.uv().sidecar_dir().string(), sandbox.resources().string(),
                         0, "127.0.0.1");
  auto* log = log::capture();
  ASSERT_NE(log, nullptr);
  log->clear();

  // The search starts on a busy port, so the port it finds is not its start.
  HeldPort busy;
  GrpcStartOptions options = search_from(busy, 20);
  uint16_t bound = 0;
  uint16_t setting_while_serving = 0;
  Result<services::RunningService, std::string> service = err(std::string("not started"));
  options.on_listening = [&](GrpcServer& server) {
    bound = server.port();
    setting_while_serving = gs::get_grpc_port();
    services::ServiceStartOptions fast;
    fast.poll_interval = 5ms;
    service = services::start_service(env_dir.string(), "src_backend", "", "127.0.0.1", 9123,
                                            /*grpc_args=*/true, "server", fast);
    server.shutdown();
  };

  ::testing::internal::CaptureStdout();
  auto served = start_grpc_server(std::nullopt, options);
  const std::string stdout_text = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(served) << served.error();
  await_prune(*log);
  corvane::testing::kill_running_children();

  ASSERT_NE(bound, 0);
  EXPECT_NE(bound, busy.port());
  EXPECT_EQ(setting_while_serving, bound);
  EXPECT_EQ(gs::get_grpc_port(), bound);
  const std::string address = "127.0.0.1:" + std::to_string(bound);
  // The desktop app's step watcher matches some of these texts.
  std::vector<std::string> records;
  for (const auto& record : log->records()) {
    if (record.target == LOG_TARGET && record.message.find("UV cache") == std::string::npos) {
      records.push_back(record.message);
    }
  }
  EXPECT_EQ(records, (std::vector<std::string>{
                         "Starting Corvane gRPC server...",
                         "No parent PID provided, skipping parent monitoring",
                         "Port from global state: 0",
                         "No gRPC port specified, finding an available port...",
                         "Found available port: " + std::to_string(bound),
                         "Parsing address: " + address,
                         "Successfully parsed address: " + address,
                         "Creating PythonEnvManager...",
                         "Building gRPC server...",
                         "✓ Attempting to bind and serve on: " + address,
                         "Server at " + address + " has shut down gracefully",
                     }));
  EXPECT_EQ(stdout_text, "🔧 [GRPC SERVER] Starting Corvane gRPC server...\n"
                         "✅ [GRPC SERVER] Attempting to bind and serve on: " + address + "\n"
                         "✅ [GRPC SERVER] Server at " + address + " has shut down gracefully\n");

  ASSERT_TRUE(service.ok()) << service.error();
  const std::vector<json> calls = sandbox.uv().calls();
  const auto started = std::find_if(calls.begin(), calls.end(), [](const json& call) {
    const auto& argv = call["argv"];
    return std::find(argv.begin(), argv.end(), "server") != argv.end();
  });
  ASSERT_NE(started, calls.end());
  EXPECT_EQ((*started)["env"].value("CORVANE_GRPC_PORT", "<unset>"), std::to_string(bound));
  const std::vector<std::string> argv = (*started)["argv"];
  EXPECT_EQ(argv.back(), std::to_string(bound)) << "the value of --corvane-grpc-port";
}

TEST(GrpcServerStart, NoFreePortEndsCorvaneStartWithStatusOne) {
  Sandbox sandbox;
  auto* log = log::capture();
  ASSERT_NE(log, nullptr);
  // Every port the search may try is taken.
  HeldPort busy;
  const GrpcStartOptions options = search_from(busy, 0);

  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  const int status = app::run_corvane({"start", "-d", sandbox.app_data().string(), "-s",
                                  sandbox.uv().sidecar_dir().string(), "-r", sandbox.resources().string(),
                                  "--grpc-port", "0", "--http-port", "0"},
                                 options);
  const std::string stderr_text = ::testing::internal::GetCapturedStderr();
  const std::string stdout_text = ::testing::internal::GetCapturedStdout();
  await_prune(*log);

  EXPECT_EQ(status, 1) << stderr_text;
  EXPECT_NE(stderr_text.find("Failed to start Corvane servers: No available port found for starting Corvane\n"),
            std::string::npos)
      << stderr_text;
  EXPECT_TRUE(log->contains("ERROR: No available port found"));
  // The server was never built: no bind line, and the setting stays 0.
  EXPECT_EQ(stdout_text, "🔧 [GRPC SERVER] Starting Corvane gRPC server...\n");
  EXPECT_EQ(gs::get_grpc_port(), 0);
}

}  // namespace
}  // namespace corvane::grpc_server
