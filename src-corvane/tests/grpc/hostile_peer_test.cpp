// What a local process that speaks HTTP/2 badly, or on purpose against the
// server, can make it hold, and that the server goes on answering everyone
// else meanwhile.
#include <gtest/gtest.h>

#include <atomic>
#include <algorithm>
#include <chrono>
#include <future>
#include <map>
#include <set>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <grpcpp/generic/generic_stub.h>

#include "grpc/server.hpp"
#include "support/gate.hpp"
#include "support/grpc_calls.hpp"
#include "support/h2_client.hpp"
#include "support/naming_env_manager.hpp"
#include "support/raw_http2.hpp"
#include "support/sandbox.hpp"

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

  void start(const ServerSettings& settings,
             std::shared_ptr<const EnvManager> implementor = std::make_shared<testing::NamingEnvManager>()) {
    server_.reset();
    auto started = GrpcServer::start("127.0.0.1:0", std::move(implementor), settings);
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
    EXPECT_EQ(advertised(peer, SETTINGS_MAX_CONCURRENT_STREAMS), transport::MAX_CONCURRENT_STREAMS);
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

TEST_F(HostilePeer, MalformedOrFloodingPeersAreEndedWhileOthersAreServed) {
  const auto headers = [](uint32_t id, uint8_t flags = h2::END_HEADERS) {
    return h2::frame(h2::HEADERS, flags, id, h2::request_block(kHealthCheck));
  };
  const auto repeated = [](const std::string& bytes, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += bytes;
    return out;
  };
  std::string rapid_reset;
  for (uint32_t i = 0; i < 3000; ++i) {
    rapid_reset += headers(2 * i + 1) + h2::frame(h2::DATA, h2::END_STREAM, 2 * i + 1, h2::message()) +
                   h2::frame(h2::RST_STREAM, 0, 2 * i + 1, h2::u32(8));
  }
  const std::string big_field = h2::header_block({{"x-big", std::string(transport::HEADER_BLOCK_LIMIT, 'b')}});
  const std::string settings_and_preface = std::string(h2::CLIENT_PREFACE) + h2::settings();
  // Each case ends the connection (GOAWAY or close) or resets its one
  // stream; a flood may instead find the server no longer reading from it.
  enum Outcome { Ends, ResetsStream1, EndsOrStopsReading };
  const struct {
    const char* name;
    std::string bytes;
    Outcome outcome;
  } cases[] = {
      {"HTTP/1.1 instead of the preface", "GET / HTTP/1.1\r\nHost: x\r\n\r\n", Ends},
      {"a preface with a wrong ending", "PRI * HTTP/2.0\r\n\r\nXX\r\n\r\n", Ends},
      {"a frame before the preface", h2::settings() + std::string(h2::CLIENT_PREFACE), Ends},
      {"a header block above the limit",
       settings_and_preface + h2::frame(h2::HEADERS, 0, 1, h2::request_block(kHealthCheck)) +
           h2::frame(h2::CONTINUATION, 0, 1, big_field.substr(0, 16384)) +
           h2::frame(h2::CONTINUATION, 0, 1, big_field.substr(16384, 16384)) +
           h2::frame(h2::CONTINUATION, 0, 1, big_field.substr(32768, 16384)) +
           h2::frame(h2::CONTINUATION, h2::END_HEADERS, 1, big_field.substr(49152)),
       ResetsStream1},
      {"CONTINUATION frames without end",
       settings_and_preface + headers(1, 0) +
           repeated(h2::frame(h2::CONTINUATION, 0, 1, h2::header_block({{"x-a", std::string(100, 'a')}})), 2000),
       EndsOrStopsReading},
      {"PINGs while never reading", settings_and_preface + repeated(h2::frame(h2::PING, 0, 0, "12345678"), 20000),
       EndsOrStopsReading},
      {"SETTINGS while never reading", settings_and_preface + repeated(h2::settings({{4, 65535}}), 20000),
       EndsOrStopsReading},
      {"streams reset as soon as opened", settings_and_preface + rapid_reset, EndsOrStopsReading},
      {"a connection window beyond 2^31-1",
       settings_and_preface + h2::frame(h2::WINDOW_UPDATE, 0, 0, h2::u32(0x7fffffff)), Ends},
      {"a window update of 0", settings_and_preface + h2::frame(h2::WINDOW_UPDATE, 0, 0, h2::u32(0)), Ends},
      {"DATA on a stream never opened", settings_and_preface + h2::frame(h2::DATA, 0, 1, h2::message()), Ends},
  };
  for (const auto& c : cases) {
    h2::Peer peer(server_->port(), 4096);
    // A flood may find the connection closed, or no longer read, before it is sent.
    const bool all_sent = peer.send_until_stalled(c.bytes, 1s) == c.bytes.size();
    const auto ended = peer.until(
        [&](const h2::Frame& f) {
          return f.type == h2::GOAWAY || (c.outcome == ResetsStream1 && f.type == h2::RST_STREAM && f.stream == 1);
        },
        5s);
    EXPECT_TRUE(ended || peer.closed() || (c.outcome == EndsOrStopsReading && !all_sent)) << c.name;
    EXPECT_TRUE(others_are_served()) << c.name;
  }
}

// ExecutePython waits at the gate; StartPreview answers at once, with a
// message.
class GatedEnvManager final : public testing::NamingEnvManager {
 public:
  StatusOr<ExecutePythonResponse> execute_python(const ExecutePythonRequest&, const CallContext&) const override {
    gate.pass();
    return ExecutePythonResponse();
  }
  StatusOr<StartPreviewResponse> start_preview(const StartPreviewRequest&) const override {
    return StartPreviewResponse();
  }
  bool running() { return gate.read([&] { return gate.waiting; }) > 0; }
  mutable testing::Gate gate;
};

// What the server did with a connection within a while: answered its
// pings, told it to go (GOAWAY), closed it, and when.
struct Fate {
  int ping_acks = 0;
  bool goaway = false;
  bool closed = false;
  std::chrono::milliseconds after{0};
};

// Watches `peer` for `limit`, pinging every 100 ms when `ping`. `since` is
// when the peer connected: the time the server took to end it counts from
// there, not from when a loaded machine got round to starting the watch.
Fate watch(h2::Peer& peer, std::chrono::milliseconds limit, bool ping = false,
           std::chrono::steady_clock::time_point since = std::chrono::steady_clock::now()) {
  Fate fate;
  const auto begin = since;
  auto next_ping = std::chrono::steady_clock::now();
  while (!peer.closed() && std::chrono::steady_clock::now() - begin < limit) {
    if (ping && std::chrono::steady_clock::now() >= next_ping) {
      peer.send(h2::frame(h2::PING, 0, 0, "12345678"));
      next_ping += 100ms;
    }
    const auto frame = peer.next(50ms);
    if (!frame) continue;
    if (frame->type == h2::PING && (frame->flags & h2::ACK) != 0) ++fate.ping_acks;
    if (frame->type == h2::GOAWAY) fate.goaway = true;
  }
  fate.closed = peer.closed();
  fate.after = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin);
  return fate;
}

TEST_F(HostilePeer, ConnectionsThatHoldAPlaceUnusedAreEndedAndOnesWithACallAreKept) {
  const auto implementor = std::make_shared<GatedEnvManager>();
  ServerSettings settings;
  settings.connection_times.preface_timeout = 300ms;
  settings.connection_times.idle_timeout = 600ms;
  start(settings, implementor);
  const std::string preface = std::string(h2::CLIENT_PREFACE) + h2::settings();
  const std::string greeted = preface + h2::frame(h2::SETTINGS, h2::ACK, 0);
  const std::string health_check = h2::frame(h2::HEADERS, h2::END_HEADERS, 1, h2::request_block(kHealthCheck)) +
                                   h2::frame(h2::DATA, h2::END_STREAM, 1, h2::message());
  const struct {
    const char* name;
    std::string bytes;
    bool ping;
    bool ended;
    std::chrono::milliseconds not_before;
  } cases[] = {
      {"silent", "", false, true, 250ms},
      {"half a preface", preface.substr(0, 10), false, true, 250ms},
      {"a preface without SETTINGS", std::string(h2::CLIENT_PREFACE), false, true, 250ms},
      {"greeted, then idle", greeted, false, true, 550ms},
      // Pings are answered, but keep no connection.
      {"greeted, then only pinging", greeted, true, true, 550ms},
      // The peer, not the server, keeps these streams from ending.
      {"a call whose body never comes",
       greeted + h2::frame(h2::HEADERS, h2::END_HEADERS, 1, h2::request_block(kStartPreview)), false, true, 550ms},
      {"a call whose body stops halfway, then pinging",
       greeted + h2::frame(h2::HEADERS, h2::END_HEADERS, 1, h2::request_block(kStartPreview)) +
           h2::frame(h2::DATA, 0, 1, h2::message("\x0a\x01").substr(0, 4)),
       true, true, 550ms},
      {"an answer that the peer's window never lets out",
       std::string(h2::CLIENT_PREFACE) + h2::settings({{SETTINGS_INITIAL_WINDOW_SIZE, 0}}) +
           h2::frame(h2::SETTINGS, h2::ACK, 0) + health_check,
       false, true, 550ms},
      // The server is at work for this one.
      {"a call whose operation runs",
       greeted + h2::frame(h2::HEADERS, h2::END_HEADERS, 1, h2::request_block("/corvane.EnvManager/ExecutePython")) +
           h2::frame(h2::DATA, h2::END_STREAM, 1, h2::message()),
       false, false, 0ms},
  };
  std::vector<std::unique_ptr<h2::Peer>> peers;
  std::vector<std::chrono::steady_clock::time_point> connected;
  for (const auto& c : cases) {
    connected.push_back(std::chrono::steady_clock::now());
    auto& peer = *peers.emplace_back(std::make_unique<h2::Peer>(server_->port()));
    ASSERT_TRUE(c.bytes.empty() || peer.send(c.bytes)) << c.name;
  }
  // Watched all at once, each from when it connected.
  std::vector<std::future<Fate>> fates;
  for (size_t i = 0; i < std::size(cases); ++i) {
    fates.push_back(
        std::async(std::launch::async, [&, i] { return watch(*peers[i], 3s, cases[i].ping, connected[i]); }));
  }
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    const Fate fate = fates[i].get();
    EXPECT_EQ(fate.closed, c.ended) << c.name;
    if (c.ended) {
      EXPECT_GE(fate.after, c.not_before) << c.name;
    }
    if (c.ping) {
      EXPECT_GT(fate.ping_acks, 2) << c.name;
    }
    // A peer that spoke HTTP/2 is told before it is closed.
    EXPECT_EQ(fate.goaway, c.ended && c.not_before > 300ms) << c.name;
  }
  EXPECT_TRUE(others_are_served());
  implementor->gate.release();
}

// A header block as HEADERS and CONTINUATION frames of `chunk` bytes each.
std::string split_block(uint32_t stream, const std::string& block, size_t chunk) {
  std::string frames;
  for (size_t at = 0; at < block.size(); at += chunk) {
    const bool last = at + chunk >= block.size();
    frames += h2::frame(at == 0 ? h2::HEADERS : h2::CONTINUATION, last ? h2::END_HEADERS : 0, stream,
                        block.substr(at, chunk));
  }
  return frames;
}

TEST_F(HostilePeer, AnOversizedHeaderBlockIsRefusedOnItsStreamAndTheConnectionGoesOn) {
  h2::Peer peer(server_->port());
  ASSERT_TRUE(peer.send_preface());
  constexpr uint16_t SETTINGS_MAX_HEADER_LIST_SIZE = 6;
  EXPECT_EQ(advertised(peer, SETTINGS_MAX_HEADER_LIST_SIZE), transport::HEADER_BLOCK_LIMIT);
  const auto body_end = [](uint32_t stream) { return h2::frame(h2::DATA, h2::END_STREAM, stream, h2::message()); };
  const std::string field(40 * 1024, 'x');
  // A call under way, its request not yet whole.
  std::string bytes = h2::frame(h2::SETTINGS, h2::ACK, 0) +
                      h2::frame(h2::HEADERS, h2::END_HEADERS, 1, h2::request_block(kHealthCheck));
  // Over the limit in bytes, in frames of the usual size.
  bytes += split_block(3, h2::request_block(kHealthCheck, {{"x-a", field}, {"x-b", field}}), 16384) + body_end(3);
  // A single field just over it, in one frame of the largest size allowed.
  bytes += split_block(5, h2::request_block(kHealthCheck, {{"x-a", std::string(transport::HEADER_BLOCK_LIMIT, 'y')}}),
                       16384) +
           body_end(5);
  // Small, in more CONTINUATION frames than a block may take.
  static_assert(transport::MAX_CONTINUATIONS < 20);
  bytes += split_block(7, h2::request_block(kHealthCheck), 5) + body_end(7);
  // One string longer than the HTTP/2 library decodes.
  bytes += split_block(11, h2::request_block(kHealthCheck, {{"x-a", std::string(100 * 1024, 'z')}}), 16384) +
           body_end(11);
  // A field put in the header table, then named by its index (one byte)
  // often enough to go over the limit; a later call names it once.
  const std::string by_index(1, static_cast<char>(0x80 | 62));
  std::string repeated;
  for (int i = 0; i < 17; ++i) repeated += by_index;
  bytes += split_block(13, h2::request_block(kHealthCheck) + h2::header_block({{"x-i", std::string(4000, 'i')}}, true) +
                               repeated,
                       16384) +
           body_end(13);
  bytes += split_block(15, h2::request_block(kHealthCheck) + by_index, 16384) + body_end(15);
  // The connection still takes calls, and the one under way ends.
  bytes += split_block(17, h2::request_block(kHealthCheck), 16384) + body_end(17) + body_end(1);
  static_assert(transport::HEADER_BLOCK_LIMIT < 100 * 1024);
  ASSERT_TRUE(peer.send(bytes));

  std::map<uint32_t, std::vector<uint8_t>> frames;
  const auto all_answered = peer.until(
      [&](const h2::Frame& f) {
        EXPECT_NE(f.type, h2::GOAWAY);
        if (f.stream != 0) frames[f.stream].push_back(f.type);
        return frames.count(1) && frames.count(3) && frames.count(5) && frames.count(7) && frames.count(11) &&
               frames.count(13) && frames[15].size() >= 3 && frames[1].size() >= 3 && frames[17].size() >= 3;
      },
      5s);
  ASSERT_TRUE(all_answered) << [&] {
    std::string seen;
    for (const auto& [stream, types] : frames) seen += " " + std::to_string(stream) + ":" + std::to_string(types.size());
    return seen + (peer.closed() ? " closed" : "");
  }();
  // Refused: trailers only, no message.
  for (uint32_t refused : {3u, 5u, 7u, 11u, 13u}) {
    EXPECT_EQ(frames[refused].front(), h2::HEADERS) << refused;
    EXPECT_EQ(std::count(frames[refused].begin(), frames[refused].end(), h2::DATA), 0) << refused;
  }
  // Answered: headers, the message, trailers.
  for (uint32_t answered : {1u, 15u, 17u}) {
    EXPECT_EQ(frames[answered], (std::vector<uint8_t>{h2::HEADERS, h2::DATA, h2::HEADERS})) << answered;
  }
  EXPECT_FALSE(peer.closed());
}

TEST_F(HostilePeer, AHeaderListWithinTheLimitIsTakenHoweverLongItsCodedStrings) {
  h2::Peer peer(server_->port());
  ASSERT_TRUE(peer.send_preface());
  std::string high_bytes;
  for (int i = 0; i < 60'000; ++i) high_bytes += static_cast<char>(0x80 + i % 128);
  const struct {
    const char* name;
    std::vector<std::pair<std::string, std::string>> extra;
    bool taken;
  } cases[] = {
      // A backslash takes 19 bits coded: 71,250 bytes on the wire.
      {"a 30,000-byte value", {{"x-big", std::string(30'000, '\\')}}, true},
      // About 190 KB on the wire, in 12 frames of 16 KiB.
      {"60,000 bytes above 0x7f", {{"x-big", high_bytes}}, true},
      {"two values, 64 KiB in all with the names", {{"x-a", std::string(32'000, '\\')}, {"x-b", std::string(33'000, '\\')}},
       true},
      {"over the limit once decoded", {{"x-big", std::string(transport::HEADER_BLOCK_LIMIT, '\\')}}, false},
  };
  std::string bytes = h2::frame(h2::SETTINGS, h2::ACK, 0);
  uint32_t stream = 1;
  for (const auto& c : cases) {
    bytes += split_block(stream, h2::request_block(kHealthCheck, c.extra, true), 16384) +
             h2::frame(h2::DATA, h2::END_STREAM, stream, h2::message());
    stream += 2;
  }
  ASSERT_TRUE(peer.send(bytes));
  std::map<uint32_t, std::vector<uint8_t>> frames;
  std::set<uint32_t> answered;
  peer.until(
      [&](const h2::Frame& f) {
        EXPECT_NE(f.type, h2::GOAWAY);
        if (f.stream != 0 && f.type != h2::WINDOW_UPDATE) frames[f.stream].push_back(f.type);
        if (f.type == h2::HEADERS && (f.flags & h2::END_STREAM) != 0) answered.insert(f.stream);
        return answered.size() == std::size(cases);
      },
      5s);
  stream = 1;
  for (const auto& c : cases) {
    // Taken: headers, the message, trailers; refused: trailers only.
    const std::vector<uint8_t> expected =
        c.taken ? std::vector<uint8_t>{h2::HEADERS, h2::DATA, h2::HEADERS} : std::vector<uint8_t>{h2::HEADERS};
    EXPECT_EQ(frames[stream], expected) << c.name;
    stream += 2;
  }
  EXPECT_FALSE(peer.closed());
}

TEST_F(HostilePeer, AClientsCallWithOversizedMetadataFailsAloneAndItsConnectionGoesOn) {
  const auto implementor = std::make_shared<GatedEnvManager>();
  auto started = GrpcServer::start("127.0.0.1:0", implementor);
  ASSERT_TRUE(started) << started.error();
  server_ = std::move(started).value();
  const auto channel = testing::loopback_channel(server_->port(), true);
  ASSERT_TRUE(testing::unary_call(channel, kHealthCheck, "").status.ok());
  grpc::GenericStub stub(channel);

  // A call under way on the channel's one connection.
  grpc::ClientContext under_way;
  grpc::ByteBuffer request(nullptr, 0), response;
  std::promise<grpc::Status> under_way_done;
  stub.UnaryCall(&under_way, "/corvane.EnvManager/ExecutePython", grpc::StubOptions(), &request, &response,
                 [&](grpc::Status status) { under_way_done.set_value(std::move(status)); });
  ASSERT_TRUE(testing::eventually([&] { return implementor->gate.read([&] { return implementor->gate.waiting; }) == 1; }));

  for (const auto& metadata : {std::vector<std::string>(3, std::string(30 * 1024, 'm')),
                               std::vector<std::string>{std::string(100 * 1024, 'm')}}) {
    grpc::ClientContext oversized;
    for (size_t i = 0; i < metadata.size(); ++i) oversized.AddMetadata("x-big-" + std::to_string(i), metadata[i]);
    grpc::ByteBuffer empty(nullptr, 0), ignored;
    std::promise<grpc::Status> done;
    stub.UnaryCall(&oversized, kHealthCheck, grpc::StubOptions(), &empty, &ignored,
                   [&](grpc::Status status) { done.set_value(std::move(status)); });
    EXPECT_FALSE(done.get_future().get().ok()) << metadata.size();
  }
  implementor->gate.release();
  const grpc::Status status = under_way_done.get_future().get();
  EXPECT_TRUE(status.ok()) << status.error_code() << " " << status.error_message();
  EXPECT_TRUE(testing::unary_call(channel, kHealthCheck, "").status.ok());
}

// A peer that obeys flow control and begins `streams` messages of
// `declared` bytes each, sending all the server lets it send but never the
// last byte of any; the bytes it sent of the messages still under way once
// the server lets it send no more (those the server holds), and how many of
// its calls were refused.
struct Pushed {
  size_t held = 0;
  size_t refused = 0;
};

Pushed push_unfinished(uint16_t port, uint32_t streams, uint32_t declared) {
  constexpr uint16_t SETTINGS_INITIAL_WINDOW = 4;
  h2::Peer peer(port);
  peer.send_preface();
  const auto server_settings =
      peer.until([](const h2::Frame& f) { return f.type == h2::SETTINGS && (f.flags & h2::ACK) == 0; });
  if (!server_settings) return {};
  const int64_t initial = h2::setting(server_settings->payload, SETTINGS_INITIAL_WINDOW).value_or(65535);
  peer.send(h2::frame(h2::SETTINGS, h2::ACK, 0));
  int64_t connection = 65535;
  std::map<uint32_t, int64_t> window;
  std::map<uint32_t, int64_t> left;  // of what it means to send, the envelope's 5 bytes and all but one
  for (uint32_t i = 0; i < streams; ++i) {
    const uint32_t id = 2 * i + 1;
    peer.send(h2::frame(h2::HEADERS, h2::END_HEADERS, id, h2::request_block(kStartPreview)));
    window[id] = initial;
    left[id] = 5 + declared - 1;
  }
  Pushed pushed;
  std::set<uint32_t> refused;
  std::map<uint32_t, size_t> sent_on;
  for (auto idle_since = std::chrono::steady_clock::now();
       std::chrono::steady_clock::now() - idle_since < 500ms;) {
    bool sent = false;
    for (auto& [id, remaining] : left) {
      if (refused.count(id) || remaining == 0) continue;
      const int64_t chunk = std::min({connection, window[id], remaining, int64_t{16384}});
      if (chunk <= 0) continue;
      // The envelope first, then the message's bytes.
      std::string payload(static_cast<size_t>(chunk), 'm');
      const int64_t at = 5 + declared - 1 - remaining;
      if (at < 5) {
        const std::string envelope = h2::message().substr(0, 1) + h2::u32(declared);
        payload.replace(0, static_cast<size_t>(std::min<int64_t>(chunk, 5 - at)), envelope.substr(static_cast<size_t>(at)));
      }
      if (!peer.send(h2::frame(h2::DATA, 0, id, payload))) return {};
      connection -= chunk;
      window[id] -= chunk;
      remaining -= chunk;
      sent_on[id] += static_cast<size_t>(chunk);
      sent = true;
    }
    for (auto frame = peer.next(sent ? 0ms : 20ms); frame; frame = peer.next(0ms)) {
      if (frame->type == h2::WINDOW_UPDATE) {
        const int64_t increment = h2::u32_at(frame->payload, 0);
        if (frame->stream == 0) {
          connection += increment;
        } else {
          window[frame->stream] += increment;
        }
        sent = true;
      }
      if ((frame->type == h2::HEADERS || frame->type == h2::RST_STREAM) && frame->stream != 0 &&
          refused.insert(frame->stream).second) {
        ++pushed.refused;
      }
    }
    if (sent) idle_since = std::chrono::steady_clock::now();
  }
  for (const auto& [id, bytes] : sent_on) pushed.held += refused.count(id) ? 0 : bytes;
  return pushed;
}

TEST_F(HostilePeer, APeerThatObeysFlowControlCannotMakeTheServerHoldMoreThanItsBounds) {
  constexpr size_t kConnectionLimit = 1024 * 1024;
  constexpr size_t kAllLimit = 2 * 1024 * 1024;
  constexpr size_t kFirstWindow = 65535;
  ServerSettings settings;
  settings.http2.held_limit = kConnectionLimit;
  settings.request_memory = kAllLimit;
  start(settings);

  // One connection: 40 messages of 512 KiB begun, 20 MiB were it let.
  const Pushed one = push_unfinished(server_->port(), 40, 512 * 1024);
  EXPECT_LE(one.held, kConnectionLimit + kFirstWindow);
  EXPECT_GE(one.held, kConnectionLimit / 2);
  EXPECT_GT(one.refused, 0u);
  EXPECT_TRUE(others_are_served());

  // Four at once: together no more than all may hold.
  std::vector<std::future<Pushed>> several;
  for (int i = 0; i < 4; ++i) {
    several.push_back(std::async(std::launch::async, [&] { return push_unfinished(server_->port(), 40, 512 * 1024); }));
  }
  size_t together = 0;
  for (auto& pushed : several) together += pushed.get().held;
  EXPECT_LE(together, kAllLimit + 4 * kFirstWindow);
  EXPECT_TRUE(others_are_served());
}

// StartPreview answers NOT_FOUND as soon as its message is whole.
TEST_F(HostilePeer, MessagesAtTheSizeLimitAtOnceOnOneConnectionAreTakenOrRefusedNoneLeftWaiting) {
  const auto channel = testing::loopback_channel(server_->port(), true);
  ASSERT_TRUE(testing::unary_call(channel, kHealthCheck, "").status.ok());
  StartPreviewRequest request;
  request.set_project_id(std::string(transport::wire::REQUEST_SIZE_LIMIT - 5, 'p'));
  const std::string bytes = request.SerializeAsString();
  ASSERT_EQ(bytes.size(), transport::wire::REQUEST_SIZE_LIMIT);
  const auto begin = std::chrono::steady_clock::now();
  std::vector<std::future<testing::GrpcAnswer>> calls;
  for (int i = 0; i < 6; ++i) {
    calls.push_back(std::async(std::launch::async, [&] { return testing::unary_call(channel, kStartPreview, bytes, 20s); }));
  }
  int taken = 0;
  for (auto& call : calls) {
    const grpc::Status status = call.get().status;
    // NOT_FOUND is the operation's own answer; RESOURCE_EXHAUSTED the
    // connection's, past what it may hold.
    EXPECT_TRUE(status.error_code() == grpc::StatusCode::NOT_FOUND ||
                status.error_code() == grpc::StatusCode::RESOURCE_EXHAUSTED)
        << status.error_code() << " " << status.error_message();
    taken += status.error_code() == grpc::StatusCode::NOT_FOUND ? 1 : 0;
  }
  // Three fit in what a connection may hold, and each that ends makes room;
  // none waited for window the server owed it.
  EXPECT_GE(taken, 3);
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 5s);
  EXPECT_TRUE(testing::unary_call(channel, kHealthCheck, "").status.ok());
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

TEST_F(HostilePeer, AtTheCapAFreshClientTakesThePlaceOfAStalledPeerNeverOfOneWhoseCallIsUnderWay) {
  const auto implementor = std::make_shared<GatedEnvManager>();
  ServerSettings settings;
  settings.max_connections = 4;
  // The second call waits in the pool's queue behind the first.
  settings.dispatch.pool_threads = 1;
  start(settings, implementor);
  std::vector<std::unique_ptr<h2::FlowingPeer>> working;
  for (int i = 0; i < 2; ++i) {
    auto& peer = *working.emplace_back(std::make_unique<h2::FlowingPeer>(server_->port()));
    ASSERT_TRUE(peer.begin(1, "/corvane.EnvManager/ExecutePython"));
    ASSERT_EQ(peer.send_body(1, h2::message(), true), 5u);
  }
  ASSERT_TRUE(testing::eventually([&] { return implementor->running(); }));
  // Streams that wait on their peer: a body that never comes, an answer
  // that the peer's window never lets out.
  h2::FlowingPeer body_never_comes(server_->port());
  ASSERT_TRUE(body_never_comes.begin(1, kStartPreview));
  h2::Peer answer_never_taken(server_->port());
  ASSERT_TRUE(answer_never_taken.send(std::string(h2::CLIENT_PREFACE) + h2::settings({{SETTINGS_INITIAL_WINDOW_SIZE, 0}}) +
                                      h2::frame(h2::SETTINGS, h2::ACK, 0) +
                                      h2::frame(h2::HEADERS, h2::END_HEADERS, 1, h2::request_block(kHealthCheck)) +
                                      h2::frame(h2::DATA, h2::END_STREAM, 1, h2::message())));
  // Both have been read once their pings are answered.
  for (h2::Peer* peer : {&body_never_comes.peer(), &answer_never_taken}) {
    ASSERT_TRUE(peer->send(h2::frame(h2::PING, 0, 0, "12345678")));
    ASSERT_TRUE(peer->until([](const h2::Frame& f) { return f.type == h2::PING && (f.flags & h2::ACK) != 0; }));
  }

  // Fresh clients, each keeping its connection, are answered at once.
  std::vector<std::shared_ptr<grpc::Channel>> fresh;
  for (int i = 0; i < 3; ++i) {
    const auto begin = std::chrono::steady_clock::now();
    const grpc::Status status =
        testing::unary_call(fresh.emplace_back(testing::loopback_channel(server_->port(), true)), kHealthCheck, "", 2s)
            .status;
    EXPECT_TRUE(status.ok()) << i << ": " << status.error_code() << " " << status.error_message();
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 1s) << i;
  }
  // The stalled peers made room, told so before they were closed.
  for (h2::Peer* peer : {&body_never_comes.peer(), &answer_never_taken}) {
    EXPECT_TRUE(peer->until([](const h2::Frame& f) { return f.type == h2::GOAWAY; }, 2s));
    EXPECT_TRUE(testing::eventually([&] { return !peer->next(100ms) && peer->closed(); }));
  }
  // The calls under way, running and queued, kept theirs.
  implementor->gate.release();
  for (auto& peer : working) EXPECT_EQ(peer->answer(1), h2::FlowingPeer::Answer::Message);
}

TEST_F(HostilePeer, AClientsChannelGoesOnWorkingOnceTheServerHasEndedItsConnection) {
  constexpr auto kIdle = 300ms;
  ServerSettings settings;
  settings.connection_times.idle_timeout = kIdle;
  settings.max_connections = 1;
  start(settings);
  const auto channel = testing::loopback_channel(server_->port(), true);
  const auto call = [&](const std::shared_ptr<grpc::Channel>& on) {
    return testing::unary_call(on, kHealthCheck, "", 5s).status;
  };
  const auto ok = [](const grpc::Status& status) {
    return status.ok() ? ::testing::AssertionSuccess()
                       : ::testing::AssertionFailure() << status.error_code() << " " << status.error_message();
  };
  ASSERT_TRUE(ok(call(channel)));
  // Idle for longer than the idle time.
  std::this_thread::sleep_for(2 * kIdle);
  EXPECT_TRUE(ok(call(channel)));
  // Its place taken by another client's connection, and back.
  const auto other = testing::loopback_channel(server_->port(), true);
  EXPECT_TRUE(ok(call(other)));
  EXPECT_TRUE(ok(call(channel)));
  // Calls that come about when the server ends the connection.
  for (auto pause = kIdle - 30ms; pause < kIdle + 30ms; pause += 5ms) {
    std::this_thread::sleep_for(pause);
    EXPECT_TRUE(ok(call(channel))) << pause.count() << " ms";
  }
}

// A StartPreview request message of `size` bytes.
std::string preview_request(size_t size) {
  StartPreviewRequest request;
  // The field's tag and length take up to 6 bytes of it.
  for (size_t id = size - 6; request.ByteSizeLong() != size; ++id) request.set_project_id(std::string(id, 'p'));
  return request.SerializeAsString();
}

TEST_F(HostilePeer, AMessageEndedHalfwayGivesTheNextOnItsConnectionTheWindowItNeeds) {
  const auto implementor = std::make_shared<GatedEnvManager>();
  start({}, implementor);
  const std::string whole = h2::message(preview_request(transport::wire::REQUEST_SIZE_LIMIT));
  const struct {
    const char* name;
    std::vector<std::pair<std::string, std::string>> headers;
    bool peer_resets;
  } cases[] = {
      {"the peer resets it", {}, true},
      {"its deadline passes", {{"grpc-timeout", "300m"}}, false},
  };
  for (const auto& c : cases) {
    h2::FlowingPeer peer(server_->port());
    uint32_t stream = 1;
    for (int round = 0; round < 3; ++round, stream += 4) {
      ASSERT_TRUE(peer.begin(stream, kStartPreview, c.headers)) << c.name;
      ASSERT_EQ(peer.send_body(stream, std::string_view(whole).substr(0, whole.size() / 4), false),
                whole.size() / 4)
          << c.name << " " << round;
      if (c.peer_resets) {
        ASSERT_TRUE(peer.reset(stream));
      } else {
        ASSERT_EQ(peer.answer(stream), h2::FlowingPeer::Answer::StatusOnly) << c.name << " " << round;
      }
      ASSERT_TRUE(peer.begin(stream + 2, kStartPreview)) << c.name;
      EXPECT_EQ(peer.send_body(stream + 2, whole, true), whole.size()) << c.name << " " << round;
      EXPECT_EQ(peer.answer(stream + 2), h2::FlowingPeer::Answer::Message) << c.name << " " << round;
    }
  }
}

TEST_F(HostilePeer, TheMessagesOfCallsWhoseCallerHasGoneCountUntilTheirOperationsEnd) {
  constexpr size_t kMessage = 1024 * 1024;
  const std::string message = h2::message(preview_request(kMessage));
  for (const bool close_connection : {false, true}) {
    const auto implementor = std::make_shared<GatedEnvManager>();
    ServerSettings settings;
    settings.dispatch.pool_threads = 1;
    settings.request_memory = 3 * kMessage + kMessage / 2;
    start(settings, implementor);
    // The pool's one thread is busy: calls that come now wait in its queue.
    h2::FlowingPeer busy(server_->port());
    ASSERT_TRUE(busy.begin(1, "/corvane.EnvManager/ExecutePython"));
    busy.send_body(1, h2::message(), true);
    ASSERT_TRUE(testing::eventually([&] { return implementor->running(); }));

    // Three calls whose messages are whole, their callers gone at once.
    auto gone = std::make_unique<h2::FlowingPeer>(server_->port());
    for (uint32_t stream : {1u, 3u, 5u}) {
      ASSERT_TRUE(gone->begin(stream, kStartPreview));
      ASSERT_EQ(gone->send_body(stream, message, true), message.size());
      if (!close_connection) gone->reset(stream);
    }
    // Read by the server.
    gone->peer().send(h2::frame(h2::PING, 0, 0, "12345678"));
    ASSERT_TRUE(gone->peer().until([](const h2::Frame& f) { return f.type == h2::PING && (f.flags & h2::ACK) != 0; }));
    if (close_connection) gone.reset();

    // Their messages are still in the queue: another connection's cannot be
    // taken on as well.
    h2::FlowingPeer other(server_->port());
    ASSERT_TRUE(other.begin(1, kStartPreview));
    other.send_body(1, message, true, 500ms);
    EXPECT_EQ(other.answer(1, 2s), h2::FlowingPeer::Answer::StatusOnly) << close_connection;

    // Once the queue is through, the memory is free again.
    implementor->gate.release();
    EXPECT_EQ(busy.answer(1), h2::FlowingPeer::Answer::Message);
    uint32_t stream = 3;
    EXPECT_TRUE(testing::eventually([&] {
      other.begin(stream, kStartPreview);
      other.send_body(stream, message, true, 500ms);
      const bool taken = other.answer(stream) == h2::FlowingPeer::Answer::Message;
      stream += 2;
      return taken;
    })) << close_connection;
  }
}

constexpr int GRPC_RESOURCE_EXHAUSTED = 8;

TEST_F(HostilePeer, ATricklingPeerHoldsTheSharedMemoryOnlyUntilItsMessagesAreEnded) {
  // Two 2 MiB messages begun on each of two connections take all there is
  // to share. Then a byte on each every 300 ms.
  constexpr size_t kMessage = 2 << 20;
  ServerSettings settings;
  settings.request_memory = 4 * (kMessage + 5);
  settings.http2.progress_period = 2s;
  start(settings);
  std::vector<std::unique_ptr<h2::Client>> trickling;
  std::vector<int32_t> streams;
  for (int i = 0; i < 2; ++i) {
    auto& client = *trickling.emplace_back(std::make_unique<h2::Client>(server_->port()));
    for (int j = 0; j < 2; ++j) {
      const int32_t stream = client.begin(kStartPreview, h2::message(preview_request(kMessage)));
      client.allow(stream, 16384);
      streams.push_back(stream);
    }
    client.run_for(100ms);
  }
  std::atomic<bool> stop{false};
  std::thread trickle([&] {
    while (!stop) {
      for (size_t i = 0; i < trickling.size(); ++i) {
        for (size_t j = 0; j < 2; ++j) trickling[i]->allow(streams[2 * i + j], 1);
        trickling[i]->run_for(150ms);
      }
    }
  });

  const auto channel = testing::loopback_channel(server_->port(), true);
  const auto call = [&](size_t size) { return testing::unary_call(channel, kStartPreview, preview_request(size), 5s); };
  // A message within the first window of its connection needs nothing
  // shared; one beyond it waits for what the trickle holds.
  EXPECT_EQ(call(40 * 1024).status.error_code(), grpc::StatusCode::NOT_FOUND);
  EXPECT_EQ(call(1 << 20).status.error_code(), grpc::StatusCode::RESOURCE_EXHAUSTED);
  // Once the trickling messages are ended, it is served.
  const auto begin = std::chrono::steady_clock::now();
  EXPECT_TRUE(testing::eventually([&] { return call(1 << 20).status.error_code() == grpc::StatusCode::NOT_FOUND; },
                                  8s));
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 4s);
  stop = true;
  trickle.join();
  for (size_t i = 0; i < trickling.size(); ++i) {
    for (size_t j = 0; j < 2; ++j) {
      // The refusals that made room may have come after the trickle's last read.
      const auto& answer = trickling[i]->wait(streams[2 * i + j]);
      EXPECT_TRUE(answer.done) << i << " " << j;
      EXPECT_EQ(answer.grpc_status, GRPC_RESOURCE_EXHAUSTED) << i << " " << j;
    }
  }
}

TEST_F(HostilePeer, AStalledMessageHoldsNothingSharedOnceEndedWhileItsNeighbourStillMoves) {
  // On each of two connections, two 2 MiB messages take all there is to
  // share; one stalls at once, the other keeps moving, above the least the
  // server takes but far too slowly to end within the test.
  constexpr size_t kMessage = 2 << 20;
  ServerSettings settings;
  settings.request_memory = 4 * (kMessage + 5);
  settings.http2.progress_period = 1s;
  start(settings);
  std::vector<std::unique_ptr<h2::Client>> peers;
  std::vector<int32_t> moving;
  std::vector<int32_t> stalled;
  for (int i = 0; i < 2; ++i) {
    auto& client = *peers.emplace_back(std::make_unique<h2::Client>(server_->port()));
    moving.push_back(client.begin(kStartPreview, h2::message(preview_request(kMessage))));
    stalled.push_back(client.begin(kStartPreview, h2::message(preview_request(kMessage))));
    client.allow(moving.back(), 16384);
    client.allow(stalled.back(), 16384);
    client.run_for(100ms);
  }
  std::atomic<bool> stop{false};
  std::thread trickle([&] {
    while (!stop) {
      for (size_t i = 0; i < peers.size(); ++i) {
        peers[i]->allow(moving[i], 4096);
        peers[i]->run_for(100ms);
      }
    }
  });
  const auto channel = testing::loopback_channel(server_->port(), true);
  const auto call = [&] { return testing::unary_call(channel, kStartPreview, preview_request(1 << 20), 5s); };
  EXPECT_EQ(call().status.error_code(), grpc::StatusCode::RESOURCE_EXHAUSTED);
  // Once the stalled ones are ended, what they held serves others, though
  // their neighbours keep their connections open.
  EXPECT_TRUE(testing::eventually([&] { return call().status.error_code() == grpc::StatusCode::NOT_FOUND; }, 6s));
  stop = true;
  trickle.join();
  for (size_t i = 0; i < peers.size(); ++i) {
    // The refusal that made room may have come after the trickle's last read.
    EXPECT_EQ(peers[i]->wait(stalled[i]).grpc_status, GRPC_RESOURCE_EXHAUSTED) << i;
    EXPECT_FALSE(peers[i]->answer(moving[i]).done) << i;
  }
}

TEST_F(HostilePeer, TheWindowOfMessagesEndedHalfwayIsNotKeptByAPeerThatGoesOnWithSmallCalls) {
  // Two 2 MiB messages, begun on one connection, take all there is to
  // share; they end halfway. The peer then makes a small call now and then,
  // which keeps its connection from counting as idle, but never uses the
  // window the ended messages leave.
  constexpr size_t kMessage = 2 << 20;
  const std::string whole = h2::message(preview_request(kMessage));
  const struct {
    const char* name;
    std::vector<std::pair<std::string, std::string>> headers;
    bool peer_resets;
  } cases[] = {
      {"the peer resets them", {}, true},
      {"their deadline passes", {{"grpc-timeout", "300m"}}, false},
  };
  for (const auto& c : cases) {
    ServerSettings settings;
    settings.request_memory = 2 * (kMessage + 5);
    settings.http2.progress_period = 1s;
    start(settings);
    h2::FlowingPeer peer(server_->port());
    for (const uint32_t stream : {1u, 3u}) {
      ASSERT_TRUE(peer.begin(stream, kStartPreview, c.headers)) << c.name;
      ASSERT_EQ(peer.send_body(stream, std::string_view(whole).substr(0, 100 * 1024), false), 100 * 1024) << c.name;
    }
    for (const uint32_t stream : {1u, 3u}) {
      if (c.peer_resets) {
        ASSERT_TRUE(peer.reset(stream)) << c.name;
      } else {
        ASSERT_EQ(peer.answer(stream), h2::FlowingPeer::Answer::StatusOnly) << c.name;
      }
    }
    const auto channel = testing::loopback_channel(server_->port(), true);
    const auto begin = std::chrono::steady_clock::now();
    bool served = false;
    // Its small calls are served for as long as the connection takes them.
    bool taken = true;
    for (uint32_t stream = 5; !served && std::chrono::steady_clock::now() - begin < 5s; stream += 2) {
      if (taken) {
        peer.begin(stream, kHealthCheck);
        peer.send_body(stream, h2::message(), true);
        taken = peer.answer(stream, 500ms) == h2::FlowingPeer::Answer::Message;
      }
      served = testing::unary_call(channel, kStartPreview, preview_request(1 << 20), 2s).status.error_code() ==
               grpc::StatusCode::NOT_FOUND;
      std::this_thread::sleep_for(200ms);
    }
    EXPECT_TRUE(served) << c.name;
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 4s) << c.name;
  }
}

TEST_F(HostilePeer, ASlowClientIsServedAndAStalledOneEnded) {
  ServerSettings settings;
  settings.http2.progress_period = 500ms;
  settings.http2.min_progress = 4096;
  start(settings);
  // 100 KiB, more than a connection's first window; the slow one sends 2 KiB
  // every 100 ms (2.5 times the least the server takes), the stalled one
  // stops after 20 KiB.
  const std::string message = h2::message(preview_request(100 * 1024));
  h2::Client slow(server_->port());
  h2::Client stalled(server_->port());
  const int32_t slow_stream = slow.begin(kStartPreview, message);
  const int32_t stalled_stream = stalled.begin(kStartPreview, message);
  std::optional<std::chrono::steady_clock::time_point> stalled_ended;
  const auto begin = std::chrono::steady_clock::now();
  for (size_t sent = 0; !slow.answer(slow_stream).done && std::chrono::steady_clock::now() - begin < 15s;) {
    slow.allow(slow_stream, 2048);
    if (sent < 20 * 1024) stalled.allow(stalled_stream, 2048);
    sent += 2048;
    slow.run_for(50ms);
    stalled.run_for(50ms);
    if (!stalled_ended && stalled.answer(stalled_stream).done) stalled_ended = std::chrono::steady_clock::now();
  }
  ASSERT_TRUE(slow.answer(slow_stream).done);
  EXPECT_EQ(slow.answer(slow_stream).grpc_status, static_cast<int>(grpc::StatusCode::NOT_FOUND));
  EXPECT_EQ(slow.sent(slow_stream), message.size());
  ASSERT_TRUE(stalled_ended);
  EXPECT_EQ(stalled.answer(stalled_stream).grpc_status, GRPC_RESOURCE_EXHAUSTED);
  // It stopped about 1 s in, and was ended a period later.
  EXPECT_LT(*stalled_ended - begin, 3s);
}

TEST_F(HostilePeer, HalfOpenStreamsOfATricklingPeerAreEndedAndItsConnectionsClosed) {
  constexpr int kConnections = 20;
  constexpr int kStreams = 1000;
  ServerSettings settings;
  settings.http2.progress_period = 1s;
  settings.connection_times.idle_timeout = 2s;
  start(settings);
  // On each connection, 1,000 calls that send two bytes of their envelope;
  // then one more byte on one of them every 200 ms.
  std::vector<std::unique_ptr<h2::Client>> clients;
  std::vector<std::vector<int32_t>> streams(kConnections);
  for (int i = 0; i < kConnections; ++i) {
    auto& client = *clients.emplace_back(std::make_unique<h2::Client>(server_->port()));
    for (int j = 0; j < kStreams; ++j) {
      const int32_t stream = client.begin(kStartPreview, h2::message(preview_request(100)));
      client.allow(stream, 2);
      streams[i].push_back(stream);
    }
  }
  const auto begin = std::chrono::steady_clock::now();
  const auto all_streams_ended = [&] {
    for (int i = 0; i < kConnections; ++i) {
      for (const int32_t stream : streams[i]) {
        if (!clients[i]->answer(stream).done) return false;
      }
    }
    return true;
  };
  std::optional<std::chrono::steady_clock::duration> streams_ended;
  bool all_closed = false;
  while (!all_closed && std::chrono::steady_clock::now() - begin < 15s) {
    all_closed = true;
    for (int i = 0; i < kConnections; ++i) {
      clients[i]->allow(streams[i].front(), 1);
      clients[i]->run_for(10ms);
      all_closed = all_closed && clients[i]->closed();
    }
    if (!streams_ended && all_streams_ended()) streams_ended = std::chrono::steady_clock::now() - begin;
  }
  ASSERT_TRUE(streams_ended);
  EXPECT_LT(*streams_ended, 4s);
  for (int i = 0; i < kConnections; ++i) {
    for (const int32_t stream : streams[i]) {
      ASSERT_EQ(clients[i]->answer(stream).grpc_status, GRPC_RESOURCE_EXHAUSTED) << i << " " << stream;
    }
    EXPECT_TRUE(clients[i]->told_to_go()) << i;
  }
  EXPECT_TRUE(all_closed);
  EXPECT_TRUE(others_are_served());
}

}  // namespace
}  // namespace corvane::grpc_server
