// Operations that block run on two bounded pools: however many calls
// arrive, no more of them run at once than a pool has threads, the rest wait
// their turn and are answered, and the token reads that the programs of a
// waiting operation make are not kept waiting behind it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <grpcpp/generic/generic_stub.h>

#include "grpc/server.hpp"
#include "support/gate.hpp"
#include "support/grpc_calls.hpp"
#include "support/naming_env_manager.hpp"
#include "support/raw_http2.hpp"
#include "support/sandbox.hpp"

namespace corvane::grpc_server {
namespace {

using namespace std::chrono_literals;
using corvane::testing::Gate;

constexpr char kGetAccessToken[] = "/corvane.EnvManager/GetAccessToken";
constexpr char kExecutePython[] = "/corvane.EnvManager/ExecutePython";
constexpr char kHealthCheck[] = "/corvane.EnvManager/HealthCheck";

// The token read and the script run each wait at a gate of their own.
class GatedEnvManager final : public testing::NamingEnvManager {
 public:
  StatusOr<GetTokenResponse> get_access_token(const Empty&) const override {
    tokens.pass();
    GetTokenResponse response;
    response.set_token("token");
    return response;
  }
  StatusOr<ExecutePythonResponse> execute_python(const ExecutePythonRequest&, const CallContext&) const override {
    scripts.pass();
    return ExecutePythonResponse();
  }
  // Takes a while, as making an environment does.
  StatusOr<EnvironmentConnectionInformation> create_environment(const EnvironmentConfig&) const override {
    ++environments_made;
    std::this_thread::sleep_for(50ms);
    return EnvironmentConnectionInformation();
  }

  mutable Gate tokens, scripts;
  mutable std::atomic<int> environments_made{0};
};

// Calls started at once, answered on the library's threads.
class Calls {
 public:
  explicit Calls(std::shared_ptr<grpc::Channel> channel) : stub_(std::move(channel)) {}
  ~Calls() { wait_all(); }

  void start(const std::string& path, int count) {
    for (int i = 0; i < count; ++i) {
      auto& call = *calls_.emplace_back(std::make_unique<Call>());
      call.context.set_deadline(std::chrono::system_clock::now() + 60s);
      stub_.UnaryCall(&call.context, path, grpc::StubOptions(), &call.request, &call.response,
                      [this](grpc::Status status) {
                        (status.ok() ? ok_ : failed_)++;
                      });
    }
  }
  int answered() const { return ok_ + failed_; }
  int ok() const { return ok_; }
  // Until every call started has its answer.
  bool wait_all() {
    return testing::eventually([&] { return answered() == static_cast<int>(calls_.size()); });
  }

 private:
  struct Call {
    grpc::ClientContext context;
    grpc::ByteBuffer request{nullptr, 0};
    grpc::ByteBuffer response;
  };
  grpc::GenericStub stub_;
  std::vector<std::unique_ptr<Call>> calls_;
  std::atomic<int> ok_{0}, failed_{0};
};

size_t process_threads() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("Threads:", 0) == 0) return std::stoul(line.substr(8));
  }
  return 0;
}

class BlockingCalls : public ::testing::Test {
 protected:
  static constexpr int kPoolThreads = 4;

  void SetUp() override {
    ServerSettings settings;
    settings.dispatch.pool_threads = static_cast<size_t>(kPoolThreads);
    auto started = GrpcServer::start("127.0.0.1:0", implementor_, settings);
    ASSERT_TRUE(started) << started.error();
    server_ = std::move(started).value();
    channel_ = testing::loopback_channel(server_->port());
    // The connection and the library's threads exist before any count.
    ASSERT_TRUE(testing::unary_call(channel_, kHealthCheck, "").status.ok());
  }
  void TearDown() override {
    implementor_->tokens.release();
    implementor_->scripts.release();
  }

  std::shared_ptr<GatedEnvManager> implementor_ = std::make_shared<GatedEnvManager>();
  std::unique_ptr<GrpcServer> server_;
  std::shared_ptr<grpc::Channel> channel_;
};

TEST_F(BlockingCalls, NoMoreRunAtOnceThanThePoolHasThreadsAndTheRestAreAnsweredInTurn) {
  auto& tokens = implementor_->tokens;
  const size_t threads_before = process_threads();
  Calls calls(channel_);
  calls.start(kGetAccessToken, 300);
  ASSERT_TRUE(testing::eventually([&] { return tokens.read([&] { return tokens.waiting; }) >= kPoolThreads; }));
  // Time for the calls beyond the limit to arrive; none of them may start.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(tokens.read([&] { return tokens.most_waiting; }), kPoolThreads);
  EXPECT_LT(process_threads(), threads_before + static_cast<size_t>(kPoolThreads) + 50);
  EXPECT_EQ(calls.answered(), 0);

  tokens.release();
  ASSERT_TRUE(calls.wait_all());
  EXPECT_EQ(calls.ok(), 300);
  EXPECT_EQ(tokens.read([&] { return tokens.most_waiting; }), kPoolThreads);
}

TEST_F(BlockingCalls, TokenReadsAndHealthChecksAreAnsweredWhileEveryLongOperationThreadWaits) {
  auto& scripts = implementor_->scripts;
  implementor_->tokens.release();
  Calls waiting(channel_);
  waiting.start(kExecutePython, kPoolThreads + 2);
  ASSERT_TRUE(testing::eventually([&] { return scripts.read([&] { return scripts.waiting; }) >= kPoolThreads; }));

  for (const char* path : {kGetAccessToken, kHealthCheck}) {
    EXPECT_TRUE(testing::unary_call(channel_, path, "", 10s).status.ok()) << path;
  }
  EXPECT_EQ(waiting.answered(), 0);

  scripts.release();
  ASSERT_TRUE(waiting.wait_all());
  EXPECT_EQ(waiting.ok(), kPoolThreads + 2);
}

TEST_F(BlockingCalls, QueuedCallsWhoseCallerHasGoneAreNotStartedAndTheLiveOneBehindThemIsAnsweredAtOnce) {
  namespace h2 = corvane::testing::http2;
  auto& scripts = implementor_->scripts;
  // Every thread of the pool waits, so that what comes next queues.
  Calls waiting(channel_);
  waiting.start(kExecutePython, kPoolThreads);
  ASSERT_TRUE(testing::eventually([&] { return scripts.read([&] { return scripts.waiting; }) == kPoolThreads; }));

  constexpr uint32_t kGone = 200;
  EnvironmentConfig config;
  config.set_name("env");
  const std::string request = h2::message(config.SerializeAsString());
  h2::Peer peer(server_->port());
  ASSERT_TRUE(peer.send_preface());
  std::string gone;
  for (uint32_t i = 0; i < kGone; ++i) {
    const uint32_t id = 2 * i + 1;
    gone += h2::frame(h2::HEADERS, h2::END_HEADERS, id, h2::request_block("/corvane.EnvManager/CreateEnvironment"));
    gone += h2::frame(h2::DATA, h2::END_STREAM, id, request);
    gone += h2::frame(h2::RST_STREAM, 0, id, h2::u32(8));  // CANCEL
  }
  // A deadline that passes while the call waits ends it too.
  const uint32_t expiring = 2 * kGone + 1;
  gone += h2::frame(h2::HEADERS, h2::END_HEADERS, expiring,
                    h2::request_block("/corvane.EnvManager/CreateEnvironment", {{"grpc-timeout", "100m"}}));
  gone += h2::frame(h2::DATA, h2::END_STREAM, expiring, request);
  ASSERT_TRUE(peer.send(gone));
  ASSERT_TRUE(peer.until([&](const h2::Frame& f) { return f.type == h2::HEADERS && f.stream == expiring; }));
  // And so does a connection that closes.
  {
    h2::Peer closing(server_->port());
    ASSERT_TRUE(closing.send(std::string(h2::CLIENT_PREFACE) + h2::settings() +
                             h2::frame(h2::HEADERS, h2::END_HEADERS, 1,
                                       h2::request_block("/corvane.EnvManager/CreateEnvironment")) +
                             h2::frame(h2::DATA, h2::END_STREAM, 1, request)));
    // Its SETTINGS: the server has taken the connection, and reads the
    // request before it sees the close.
    ASSERT_TRUE(closing.next());
  }
  std::this_thread::sleep_for(200ms);

  // A live call queues behind them all.
  auto live = std::async(std::launch::async, [&] {
    return testing::unary_call(channel_, "/corvane.EnvManager/ListDependencies", "", 30s);
  });
  std::this_thread::sleep_for(200ms);
  const auto released = std::chrono::steady_clock::now();
  scripts.release();
  EXPECT_EQ(live.get().status.error_code(), grpc::StatusCode::NOT_FOUND);
  EXPECT_LT(std::chrono::steady_clock::now() - released, 1s);
  ASSERT_TRUE(waiting.wait_all());
  EXPECT_EQ(implementor_->environments_made, 0);
}

TEST_F(BlockingCalls, AShutdownTakesNoNewConnectionButServesTheCallsUnderWayToTheirAnswers) {
  auto& tokens = implementor_->tokens;
  Calls under_way(channel_);
  under_way.start(kGetAccessToken, 2);
  ASSERT_TRUE(testing::eventually([&] { return tokens.read([&] { return tokens.waiting; }) == 2; }));

  std::atomic<bool> shut_down{false};
  std::thread stopping([&] {
    server_->shutdown();
    shut_down = true;
  });
  // The listener closes at once; the server waits for the two calls.
  ASSERT_TRUE(testing::eventually([&] {
    return !testing::unary_call(testing::loopback_channel(server_->port(), true), kHealthCheck, "", 200ms).status.ok();
  }));
  EXPECT_FALSE(shut_down);

  tokens.release();
  ASSERT_TRUE(under_way.wait_all());
  EXPECT_EQ(under_way.ok(), 2);
  stopping.join();
  EXPECT_TRUE(shut_down);
}

}  // namespace
}  // namespace corvane::grpc_server
