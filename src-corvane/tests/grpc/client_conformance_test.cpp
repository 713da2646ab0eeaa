// The server as the gRPC library's own client meets it: hundreds of calls
// at once on one channel, a cancel, keep-alive pings, and a shutdown and
// restart under a channel that stays open.
#include <gtest/gtest.h>

#include <grpcpp/create_channel.h>
#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/security/credentials.h>

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "grpc/server.hpp"
#include "support/gate.hpp"
#include "support/grpc_calls.hpp"
#include "support/naming_env_manager.hpp"
#include "support/sandbox.hpp"

namespace corvane::grpc_server {
namespace {

using namespace std::chrono_literals;
using corvane::testing::Gate;

// Method paths for generic calls. ExecutePython is the call the tests hold at the gate, and
// HealthCheck is the quick call made beside it.
constexpr char kHealthCheck[] = "/corvane.EnvManager/HealthCheck";
constexpr char kExecutePython[] = "/corvane.EnvManager/ExecutePython";

// ExecutePython waits at the gate, or until its call has ended.
class ConformanceEnvManager final : public testing::NamingEnvManager {
 public:
  // Counts itself into gate.waiting and raises gate.most_waiting, both under the gate's mutex. It
  // then waits in 5 ms slices until the gate opens, its call ends or 20 s pass. Whichever comes
  // first, it returns a response with stdout "done", so a cancelled or timed-out wait still
  // returns normally.
  StatusOr<ExecutePythonResponse> execute_python(const ExecutePythonRequest&, const CallContext& call) const override {
    {
      std::unique_lock lock(gate.mutex);
      // The count is pre-incremented, so the first arrival records most_waiting as 1 and 300
      // parked calls read as 300.
      gate.most_waiting = std::max(gate.most_waiting, ++gate.waiting);
      // Wakes anyone waiting on changed, so a change in the count is seen promptly.
      gate.changed.notify_all();
      // The end of a call is not signalled: it is looked at now and then.
      const auto give_up = std::chrono::steady_clock::now() + 20s;
      while (!gate.open && !call.ended() && std::chrono::steady_clock::now() < give_up) gate.changed.wait_for(lock, 5ms);
      // Still under the lock, whatever ended the wait, so waiting falls back to zero once every
      // parked call has left.
      --gate.waiting;
    }
    // Counts only handlers that find their call ended. The cancel test expects this to reach
    // exactly 1.
    if (call.ended()) ++saw_end;
    ExecutePythonResponse response;
    response.set_stdout("done");
    return response;
  }

  // Mutable because execute_python is const. The tests read and open the gate from outside the
  // handler.
  mutable Gate gate;
  mutable std::atomic<int> saw_end{0};
};

// Builds a plaintext loopback channel. The local subchannel pool keeps this channel's connection
// from being shared with other channels to the same address, so its keep-alive and backoff
// arguments apply to it alone. Each pair is set as an integer channel argument.
std::shared_ptr<grpc::Channel> channel_with(uint16_t port, const std::vector<std::pair<const char*, int>>& settings) {
  grpc::ChannelArguments arguments;
  arguments.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
  for (const auto& [name, value] : settings) arguments.SetInt(name, value);
  return grpc::CreateCustomChannel("127.0.0.1:" + std::to_string(port), grpc::InsecureChannelCredentials(),
                                   arguments);
}

class ClientConformance : public ::testing::Test {
 protected:
  // 400 is above the 300 calls the first test parks at once, so every one of them can hold a
  // thread while a health check still gets through.
  static constexpr int kPoolThreads = 400;

  void SetUp() override { start_server("127.0.0.1:0"); }
  // Opening the gate lets any call still parked return at once instead of waiting out its 20 s
  // limit.
  void TearDown() override { implementor_->gate.release(); }

  // Used again with a fixed address for the restart. ASSERT_TRUE here returns from this helper
  // only, not from the test that called it.
  void start_server(const std::string& address) {
    ServerSettings settings;
    settings.dispatch.pool_threads = kPoolThreads;
    auto started = GrpcServer::start(address, implementor_, settings);
    ASSERT_TRUE(started) << started.error();
    server_ = std::move(started).value();
  }

  // Reads the count under the gate's lock, for the polling loops below.
  int waiting() { return implementor_->gate.read([&] { return implementor_->gate.waiting; }); }

  std::shared_ptr<ConformanceEnvManager> implementor_ = std::make_shared<ConformanceEnvManager>();
  std::unique_ptr<GrpcServer> server_;
};

TEST_F(ClientConformance, HundredsOfCallsRunAtOnceOnOneChannel) {
  constexpr int kCalls = 300;
  const auto channel = channel_with(server_->port(), {});
  std::vector<std::future<testing::GrpcAnswer>> calls;
  for (int i = 0; i < kCalls; ++i) {
    // unary_call blocks, so each call runs on its own async thread. All futures are resolved
    // through get before channel goes out of scope.
    calls.push_back(std::async(std::launch::async, [&] { return testing::unary_call(channel, kExecutePython, ""); }));
  }
  // Every one of them is running before any is answered.
  EXPECT_TRUE(testing::eventually([&] { return waiting() == kCalls; }, 20s)) << waiting();
  // One more still gets through at once.
  EXPECT_TRUE(testing::unary_call(channel, kHealthCheck, "", 2s).status.ok());
  implementor_->gate.release();
  int ok = 0;
  // get blocks on each future in turn, so this counts the successes once every call has returned.
  for (auto& call : calls) ok += call.get().status.ok() ? 1 : 0;
  EXPECT_EQ(ok, kCalls);
}

TEST_F(ClientConformance, ACancelEndsTheCallForBothSides) {
  const auto channel = channel_with(server_->port(), {});
  {
    grpc::GenericStub stub(channel);
    grpc::ClientContext context;
    grpc::ByteBuffer request(nullptr, 0), response;
    std::promise<grpc::Status> done;
    // The call is asynchronous so the test thread stays free to cancel it. The promise carries the
    // final status out of the library's callback.
    stub.UnaryCall(&context, kExecutePython, grpc::StubOptions(), &request, &response,
                   [&](grpc::Status status) { done.set_value(std::move(status)); });
    // Waiting until the handler is parked makes the cancel hit a running call rather than one
    // still in flight.
    ASSERT_TRUE(testing::eventually([&] { return waiting() == 1; }, 5s));
    context.TryCancel();
    EXPECT_EQ(done.get_future().get().error_code(), grpc::StatusCode::CANCELLED);
    // The handler looks at call.ended() every 5 ms, so saw_end turns to 1 shortly after the cancel
    // reaches the server.
    EXPECT_TRUE(testing::eventually([&] { return implementor_->saw_end == 1; }, 5s));
  }
  // The channel's connection serves on.
  EXPECT_TRUE(testing::unary_call(channel, kHealthCheck, "", 2s).status.ok());
}

TEST_F(ClientConformance, KeepAlivePingsAreAnsweredAndKeepTheConnection) {
  // Pings every 50 ms with 500 ms to answer, even with no call in flight and with no cap on pings
  // without data. A ping left unanswered would close the connection.
  const auto channel = channel_with(server_->port(), {{GRPC_ARG_KEEPALIVE_TIME_MS, 50},
                                                      {GRPC_ARG_KEEPALIVE_TIMEOUT_MS, 500},
                                                      {GRPC_ARG_KEEPALIVE_PERMIT_WITHOUT_CALLS, 1},
                                                      {GRPC_ARG_HTTP2_MAX_PINGS_WITHOUT_DATA, 0}});
  ASSERT_TRUE(testing::unary_call(channel, kHealthCheck, "").status.ok());
  // A call that lasts through many pings, then an idle while.
  auto long_call = std::async(std::launch::async, [&] { return testing::unary_call(channel, kExecutePython, ""); });
  ASSERT_TRUE(testing::eventually([&] { return waiting() == 1; }, 5s));
  // About 20 pings (1 s / 50 ms) go out while the call is held.
  std::this_thread::sleep_for(1s);
  implementor_->gate.release();
  EXPECT_TRUE(long_call.get().status.ok());
  std::this_thread::sleep_for(1s);
  // GetState(false) does not start a connection, so READY here needs the connection to still be
  // up.
  EXPECT_EQ(channel->GetState(false), GRPC_CHANNEL_READY);
  EXPECT_TRUE(testing::unary_call(channel, kHealthCheck, "", 2s).status.ok());
}

TEST_F(ClientConformance, AChannelOutlivesAShutdownAndFindsTheServerAgainAfterItsRestart) {
  // Reconnect backoff of 100 to 200 ms, so the channel retries the restarted server well within
  // the 10 s poll below.
  const auto channel = channel_with(server_->port(), {{GRPC_ARG_INITIAL_RECONNECT_BACKOFF_MS, 100},
                                                      {GRPC_ARG_MAX_RECONNECT_BACKOFF_MS, 200}});
  auto under_way = std::async(std::launch::async, [&] { return testing::unary_call(channel, kExecutePython, ""); });
  ASSERT_TRUE(testing::eventually([&] { return waiting() == 1; }, 5s));
  // The port is kept so that the restart binds the address the channel keeps dialling.
  const uint16_t port = server_->port();
  // shutdown waits for the held call to finish, so it runs on its own thread.
  std::thread stopping([&] { server_->shutdown(); });
  // The call under way is answered; a new one is refused promptly.
  std::this_thread::sleep_for(200ms);
  const auto begin = std::chrono::steady_clock::now();
  EXPECT_FALSE(testing::unary_call(channel, kHealthCheck, "", 5s).status.ok());
  // The refusal must come within 3 s, well short of the 5 s deadline, so a timeout would fail this
  // check.
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 3s);
  // Lets the held call finish, which in turn lets shutdown return.
  implementor_->gate.release();
  EXPECT_TRUE(under_way.get().status.ok());
  stopping.join();
  // The old server is destroyed before the new one binds the same port.
  server_.reset();

  start_server("127.0.0.1:" + std::to_string(port));
  // Polled, because the channel must first notice the restart and reconnect after its backoff.
  EXPECT_TRUE(testing::eventually([&] { return testing::unary_call(channel, kHealthCheck, "", 1s).status.ok(); }, 10s));
}

// A client whose big calls are cut by deadlines so short that they end
// anywhere from before their headers go out to halfway through their
// messages, and which goes on with other calls on the same channel: not one
// of the calls beside them, under way or just begun, fails.
TEST_F(ClientConformance, CallsCutHalfwayLeaveTheCallsBesideThemUnharmed) {
  server_.reset();
  ServerSettings settings;
  // 16 pool threads are ample for three clients. The gate is opened so that no call waits in the
  // handler.
  settings.dispatch.pool_threads = 16;
  auto started = GrpcServer::start("127.0.0.1:0", implementor_, settings);
  ASSERT_TRUE(started) << started.error();
  server_ = std::move(started).value();
  implementor_->gate.release();
  const auto channel = channel_with(server_->port(), {});
  ExecutePythonRequest big;
  // (4 << 20) - 64 = 4194240 bytes of path, so the serialized request stays under 4194304 bytes
  // with its key and length. It is large enough that a 2 ms deadline can cut it while it is still
  // being sent.
  big.set_script_path(std::string((4 << 20) - 64, 's'));
  const std::string request = big.SerializeAsString();

  const auto until = std::chrono::steady_clock::now() + 8s;
  std::atomic<int> honest_ok{0}, cut{0};
  std::mutex failures_mutex;
  std::vector<std::string> failures;
  std::vector<std::thread> clients;
  // Two clients use a 30 s deadline that the run never reaches, so each of their failures is
  // recorded with its code and message.
  for (int i = 0; i < 2; ++i) {
    clients.emplace_back([&] {
      while (std::chrono::steady_clock::now() < until) {
        const auto answer = testing::unary_call(channel, kExecutePython, request, 30s);
        if (answer.status.ok()) {
          ++honest_ok;
        } else {
          std::lock_guard lock(failures_mutex);
          failures.push_back(std::to_string(answer.status.error_code()) + " " + answer.status.error_message());
        }
      }
    });
  }
  // The third client cuts its own calls with a 2 ms deadline and sleeps 10 ms between them. That
  // gives at most about 660 attempts in 8 s.
  clients.emplace_back([&] {
    while (std::chrono::steady_clock::now() < until) {
      if (!testing::unary_call(channel, kExecutePython, request, 2ms).status.ok()) ++cut;
      std::this_thread::sleep_for(10ms);
    }
  });
  for (auto& client : clients) client.join();
  EXPECT_GT(honest_ok, 0);
  // Both counts above zero show that the run really mixed finished calls with cut ones.
  EXPECT_GT(cut, 0);
  std::map<std::string, int> kinds;
  // Identical failures are grouped, so the report gives each distinct code and message once with
  // its count.
  for (const auto& failure : failures) ++kinds[failure];
  std::string told;
  for (const auto& [kind, count] : kinds) told += std::to_string(count) + " x " + kind + "; ";
  EXPECT_TRUE(failures.empty()) << failures.size() << " honest calls failed: " << told;
}

}  // namespace
}  // namespace corvane::grpc_server
