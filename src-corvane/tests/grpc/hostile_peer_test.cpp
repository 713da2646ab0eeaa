// What a local process that speaks HTTP/2 badly, or on purpose against the
// server, can make it hold, and that the server goes on answering everyone
// else meanwhile.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "grpc/server.hpp"
#include "support/grpc_calls.hpp"
#include "support/naming_env_manager.hpp"
#include "support/raw_http2.hpp"

namespace corvane::grpc_server {
namespace {

using namespace std::chrono_literals;
namespace h2 = corvane::testing::http2;

constexpr char kHealthCheck[] = "/corvane.EnvManager/HealthCheck";
constexpr char kStartPreview[] = "/corvane.EnvManager/StartPreview";
constexpr uint16_t SETTINGS_MAX_CONCURRENT_STREAMS = 3;
constexpr uint16_t SETTINGS_INITIAL_WINDOW_SIZE = 4;

class HostilePeer : public ::testing::Test {
 protected:
  void SetUp() override { start({}); }

  void start(const ServerSettings& settings) {
    server_.reset();
    auto started = GrpcServer::start("127.0.0.1:0", std::make_shared<testing::NamingEnvManager>(), settings);
    ASSERT_TRUE(started) << started.error();
    server_ = std::move(started).value();
  }

  // A HealthCheck on a connection of its own is answered promptly.
  bool others_are_served() {
    return testing::unary_call(testing::loopback_channel(server_->port(), true), kHealthCheck, "", 2s).status.ok();
  }

  std::unique_ptr<GrpcServer> server_;
};

// The value of `id` in the server's first SETTINGS frame.
std::optional<uint32_t> advertised(h2::Peer& peer, uint16_t id) {
  const auto frame = peer.until([](const h2::Frame& f) { return f.type == h2::SETTINGS && (f.flags & h2::ACK) == 0; });
  return frame ? h2::setting(frame->payload, id) : std::nullopt;
}

TEST_F(HostilePeer, StreamsThatStayOpenAreHeldOnlyUpToTheStreamLimit) {
  {
    h2::Peer peer(server_->port());
    ASSERT_TRUE(peer.send_preface());
    EXPECT_EQ(advertised(peer, SETTINGS_MAX_CONCURRENT_STREAMS), MAX_CONCURRENT_STREAMS);
  }
  constexpr uint32_t kLimit = 8;
  ServerSettings settings;
  settings.http2.max_concurrent_streams = kLimit;
  start(settings);

  // Each opens one stream that the server cannot finish.
  const struct {
    const char* name;
    std::vector<std::pair<uint16_t, uint32_t>> peer_settings;
    std::string (*stream)(uint32_t id);
  } cases[] = {
      {"a request that never ends",
       {},
       [](uint32_t id) {
         return h2::frame(h2::HEADERS, h2::END_HEADERS, id, h2::request_block(kStartPreview)) +
                h2::frame(h2::DATA, 0, id, h2::message("\x0a\x01").substr(0, 4));
       }},
      {"an answer that the peer's window never lets out",
       {{SETTINGS_INITIAL_WINDOW_SIZE, 0}},
       [](uint32_t id) {
         return h2::frame(h2::HEADERS, h2::END_HEADERS, id, h2::request_block(kHealthCheck)) +
                h2::frame(h2::DATA, h2::END_STREAM, id, h2::message());
       }},
  };
  for (const auto& c : cases) {
    h2::Peer peer(server_->port());
    ASSERT_TRUE(peer.send(std::string(h2::CLIENT_PREFACE) + h2::settings(c.peer_settings))) << c.name;
    EXPECT_EQ(advertised(peer, SETTINGS_MAX_CONCURRENT_STREAMS), kLimit) << c.name;
    ASSERT_TRUE(peer.send(h2::frame(h2::SETTINGS, h2::ACK, 0))) << c.name;
    std::string streams;
    for (uint32_t i = 0; i < 4 * kLimit; ++i) streams += c.stream(2 * i + 1);
    peer.send(streams);
    // The first stream beyond the limit ends the connection (or is refused);
    // the streams within it are the last the server took.
    const auto ended = peer.until([](const h2::Frame& f) { return f.type == h2::GOAWAY || f.type == h2::RST_STREAM; });
    ASSERT_TRUE(ended) << c.name;
    if (ended->type == h2::GOAWAY) {
      EXPECT_LE(h2::u32_at(ended->payload, 0), 2 * kLimit - 1) << c.name;
    } else {
      EXPECT_EQ(ended->stream, 2 * kLimit + 1) << c.name;
    }
    EXPECT_TRUE(others_are_served()) << c.name;
  }
}

// ListDependencies answers 8 KiB, and counts its calls.
class CountingEnvManager final : public testing::NamingEnvManager {
 public:
  StatusOr<ListDependenciesResponse> list_dependencies(const ListDependenciesArg&) const override {
    ++calls;
    ListDependenciesResponse response;
    response.set_dependencies(std::string(8 * 1024, 'd'));
    return response;
  }
  mutable std::atomic<int> calls{0};
};

TEST_F(HostilePeer, APeerThatDoesNotReadItsAnswersIsNotReadFromUntilItDoes) {
  constexpr int kRequests = 10000;
  const auto implementor = std::make_shared<CountingEnvManager>();
  ServerSettings settings;
  // The stream limit, which bounds this too, is out of the way.
  settings.http2.max_concurrent_streams = 1 << 20;
  auto started = GrpcServer::start("127.0.0.1:0", implementor, settings);
  ASSERT_TRUE(started) << started.error();
  server_ = std::move(started).value();

  h2::Peer peer(server_->port(), 4096);
  // Flow control lets every answer out: only the peer's not reading holds them.
  constexpr uint32_t kWindow = 0x7fffffff;
  std::string requests = std::string(h2::CLIENT_PREFACE) + h2::settings({{SETTINGS_INITIAL_WINDOW_SIZE, kWindow}}) +
                         h2::frame(h2::WINDOW_UPDATE, 0, 0, h2::u32(kWindow - 65535));
  ListDependenciesArg request;
  request.set_env_name("env");
  for (uint32_t i = 0; i < kRequests; ++i) {
    const uint32_t id = 2 * i + 1;
    requests += h2::frame(h2::HEADERS, h2::END_HEADERS, id,
                          h2::request_block("/corvane.EnvManager/ListDependencies", {{"x-pad", std::string(1000, 'p')}}));
    requests += h2::frame(h2::DATA, h2::END_STREAM, id, h2::message(request.SerializeAsString()));
  }
  size_t sent = peer.send_until_stalled(requests, 300ms);
  // Until the server has taken all it will take.
  for (int before = -1; before != implementor->calls;) {
    before = implementor->calls;
    std::this_thread::sleep_for(300ms);
  }
  EXPECT_LT(implementor->calls, kRequests / 2) << sent << " of " << requests.size() << " bytes sent";
  EXPECT_TRUE(others_are_served());

  // Once it reads, every request is taken and answered.
  int answered = 0;
  while (answered < kRequests) {
    sent += peer.send_until_stalled(std::string_view(requests).substr(sent), 0ms);
    const auto frame = peer.next(5s);
    if (!frame) break;
    if (frame->type == h2::HEADERS && (frame->flags & h2::END_STREAM) != 0) ++answered;
  }
  EXPECT_EQ(answered, kRequests);
  EXPECT_EQ(implementor->calls, kRequests);
}

}  // namespace
}  // namespace corvane::grpc_server
