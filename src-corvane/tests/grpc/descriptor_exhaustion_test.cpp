// The gRPC server after a moment without a free file descriptor: connections
// that arrive while the process is out of descriptors wait, and are served
// once descriptors are free, as are new ones; and under a low limit,
// connections that hold a place unused leave room for a client that calls.
// Its own binary, because it lowers the process's descriptor limit.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include <grpcpp/create_channel_posix.h>

#include "grpc/python_env_manager.hpp"
#include "grpc/server.hpp"
#include "http/routes.hpp"
#include "support/grpc_calls.hpp"
#include "support/http_test_server.hpp"
#include "support/loopback_http.hpp"
#include "support/sandbox.hpp"
#include "common/temp_dir.hpp"

namespace corvane::grpc_server {
namespace {

using namespace std::chrono_literals;

constexpr char kHealthCheck[] = "/corvane.EnvManager/HealthCheck";

grpc::Status health_check(const std::shared_ptr<grpc::Channel>& channel, std::chrono::milliseconds deadline) {
  return testing::unary_call(channel, kHealthCheck, "", deadline).status;
}

size_t open_descriptors() {
  size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

int loopback_socket() { return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0); }

bool connect_to(int fd, uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  return ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

// Lowers the soft descriptor limit for the life of the guard.
class LowDescriptorLimit {
 public:
  explicit LowDescriptorLimit(rlim_t soft) {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    rlimit lowered = saved_;
    lowered.rlim_cur = soft;
    ok_ = ::setrlimit(RLIMIT_NOFILE, &lowered) == 0;
  }
  ~LowDescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &saved_); }
  LowDescriptorLimit(const LowDescriptorLimit&) = delete;
  LowDescriptorLimit& operator=(const LowDescriptorLimit&) = delete;

  bool ok() const { return ok_; }

 private:
  rlimit saved_{};
  bool ok_ = false;
};

// Every descriptor still free, taken until released.
class AllDescriptors {
 public:
  AllDescriptors() {
    for (;;) {
      const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
      if (fd < 0) {
        exhausted_ = errno == EMFILE;
        break;
      }
      held_.push_back(fd);
    }
  }
  ~AllDescriptors() { release(); }
  AllDescriptors(const AllDescriptors&) = delete;
  AllDescriptors& operator=(const AllDescriptors&) = delete;

  bool exhausted() const { return exhausted_; }
  void release() {
    for (int fd : held_) ::close(fd);
    held_.clear();
  }

 private:
  std::vector<int> held_;
  bool exhausted_ = false;
};

TEST(GrpcServerOutOfDescriptors, TakesNewConnectionsOnceDescriptorsAreFreeAgain) {
  auto started = GrpcServer::start("127.0.0.1:0", std::make_shared<PythonEnvManager>());
  ASSERT_TRUE(started) << started.error();
  auto& server = *started.value();
  auto before = testing::loopback_channel(server.port(), true);
  ASSERT_TRUE(health_check(before, 10s).ok());

  LowDescriptorLimit limit(open_descriptors() + 64);
  ASSERT_TRUE(limit.ok());
  // The clients' sockets exist before the descriptors run out, so that only
  // the server lacks one when they connect.
  std::vector<int> clients;
  for (int i = 0; i < 8; ++i) clients.push_back(loopback_socket());
  for (int fd : clients) ASSERT_GE(fd, 0);
  {
    AllDescriptors taken;
    ASSERT_TRUE(taken.exhausted());
    for (int fd : clients) ASSERT_TRUE(connect_to(fd, server.port()));
    // The listener is woken by these and finds no descriptor for them.
    std::this_thread::sleep_for(500ms);
    // A connection made before goes on working meanwhile.
    EXPECT_TRUE(health_check(before, 10s).ok());
  }
  const auto released = std::chrono::steady_clock::now();
  // A connection that arrived meanwhile is served, and so is a new one.
  auto waited = grpc::CreateInsecureChannelFromFd("waited", clients.back());
  clients.pop_back();
  for (const auto& channel : {waited, testing::loopback_channel(server.port(), true)}) {
    const grpc::Status after = health_check(channel, 5s);
    EXPECT_TRUE(after.ok()) << after.error_code() << " " << after.error_message();
  }
  EXPECT_LT(std::chrono::steady_clock::now() - released, 3s);
  for (int fd : clients) ::close(fd);
}

TEST(GrpcServerAtALowDescriptorLimit, PeersThatHoldPlacesUnusedBeyondTheCapLeaveRoomForAFreshClient) {
  // The process's limit in force when the servers start, as the backend's
  // start leaves it: each caps its connections at half of it.
  LowDescriptorLimit limit(256);
  ASSERT_TRUE(limit.ok());
  ASSERT_LT(open_descriptors(), size_t{64});
  auto started = GrpcServer::start("127.0.0.1:0", std::make_shared<PythonEnvManager>());
  ASSERT_TRUE(started) << started.error();
  auto& server = *started.value();
  testing::TestHttpServer http(http_server::http_router(nullptr));

  // 300 peers, more than either server's cap and than the limit: some send
  // nothing, some half the preface, some the preface and then nothing, some
  // the head of a call and never its body. They live in a process of their
  // own, with descriptors of their own.
  const testing::TempDir dir;
  const std::string ready = (dir.path() / "ready").string();
  const std::string command = std::string("python3 ") + VELMORA_FIXTURES_DIR + "/idle_peers.py " +
                              std::to_string(server.port()) + " 50 50 50 150 " + ready;
  FILE* peers = ::popen(command.c_str(), "w");
  ASSERT_NE(peers, nullptr);
  ASSERT_TRUE(testing::eventually([&] { return std::filesystem::exists(ready); }, 30s));

  // Meanwhile a fresh client is answered at once, over and over, and so is
  // the HTTP API.
  for (int i = 0; i < 5; ++i) {
    const auto begin = std::chrono::steady_clock::now();
    const grpc::Status status = health_check(testing::loopback_channel(server.port(), true), 1s);
    EXPECT_TRUE(status.ok()) << i << ": " << status.error_code() << " " << status.error_message();
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 1s) << i;
    EXPECT_EQ(testing::send_request(http.port(), "GET", "/health").status, 200) << i;
  }
  EXPECT_LT(open_descriptors(), size_t{256});
  ::pclose(peers);
}

}  // namespace
}  // namespace corvane::grpc_server
