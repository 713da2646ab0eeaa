// One connection's calls driven frame by frame on a clock of the test's:
// what a request must do to be served, and what the server's shared memory
// it takes on the way.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "grpc/transport/connection.hpp"
#include "support/raw_http2.hpp"

namespace corvane::grpc_server::transport {
namespace {

using namespace std::chrono_literals;
namespace h2 = corvane::testing::http2;

// Takes every POST as its one method; a call's operation ends at once, or,
// while `hold` is set, when the test says.
class RecordingService final : public Service {
 public:
  std::variant<size_t, Refusal> begin(const RequestHead&) const override { return size_t{0}; }
  void run(size_t, std::string message, CallContext, Done done) override {
    runs.push_back(message.size());
    if (hold) {
      held.push_back(std::move(done));
    } else {
      done(std::string());
    }
  }
  bool hold = false;
  std::vector<Done> held;
  // The length of each message an operation ran on.
  std::vector<size_t> runs;
};

// What the server answered on a stream.
struct Answer {
  std::optional<int> grpc_status;
  std::string grpc_message;
  bool ended = false;
};

// A connection, its peer played by the test: it sends what the test says,
// within the window the server grants, and reads what the server answers.
class Driven {
 public:
  explicit Driven(size_t shared_memory = 64 * 1024 * 1024, Http2Session::Settings settings = {})
      : memory_(shared_memory),
        connection_(
            service, memory_,
            [this](int32_t stream, StatusOr<std::string> outcome) { posted_.emplace_back(stream, std::move(outcome)); },
            settings, [this] { return now_; }) {
    send(std::string(h2::CLIENT_PREFACE) + h2::settings() + h2::frame(h2::SETTINGS, h2::ACK, 0));
  }

  // Opens `stream` as a call whose message is `length` bytes.
  void begin(uint32_t stream, size_t length) {
    bodies_[stream] = h2::message(std::string(length, 'm'));
    send(h2::frame(h2::HEADERS, h2::END_HEADERS, stream, h2::request_block("/corvane.EnvManager/StartPreview")));
  }
  // Sends the next `bytes` of the stream's body, in frames of 16 KiB; false
  // when the server's window does not let the peer send them.
  bool send_body(uint32_t stream, size_t bytes) {
    std::string& body = bodies_[stream];
    if (static_cast<int64_t>(bytes) > window_) return false;
    std::string frames;
    for (size_t left = bytes; left > 0;) {
      const size_t chunk = std::min<size_t>({left, 16384, body.size() - sent_[stream]});
      if (chunk == 0) return false;
      const bool last = sent_[stream] + chunk == body.size();
      frames += h2::frame(h2::DATA, last ? h2::END_STREAM : 0, stream, body.substr(sent_[stream], chunk));
      sent_[stream] += chunk;
      left -= chunk;
    }
    window_ -= static_cast<int64_t>(bytes);
    send(frames);
    return true;
  }
  size_t unsent(uint32_t stream) { return bodies_[stream].size() - sent_[stream]; }
  // The peer gives up on the stream (RST_STREAM, CANCEL).
  void reset(uint32_t stream) { send(h2::frame(h2::RST_STREAM, 0, stream, h2::u32(8))); }
  // The rest of the stream's body.
  bool finish(uint32_t stream) { return send_body(stream, unsent(stream)); }

  void advance(std::chrono::milliseconds time) {
    now_ += time;
    connection_.expire(now_);
    pump();
  }
  // Ends the operations held so far.
  void release() {
    auto held = std::move(service.held);
    service.held.clear();
    for (auto& done : held) done(std::string());
    pump();
  }

  const Answer& answer(uint32_t stream) { return answers_[stream]; }
  bool told_to_go() const { return told_to_go_; }
  bool finished() const { return connection_.finished(); }
  uint64_t progress() const { return connection_.progress(); }
  size_t shared_in_use() const { return memory_.used(); }

  RecordingService service;

 private:
  void send(const std::string& bytes) {
    EXPECT_TRUE(connection_.receive(bytes));
    pump();
  }
  void pump() {
    for (auto posted = std::move(posted_); !posted.empty(); posted = std::move(posted_)) {
      posted_.clear();
      for (auto& [stream, outcome] : posted) connection_.complete(stream, std::move(outcome));
    }
    connection_.produce(out_, 1 << 20);
    for (const h2::Frame& frame : h2::take_frames(out_)) {
      if (frame.type == h2::WINDOW_UPDATE && frame.stream == 0) window_ += h2::u32_at(frame.payload, 0);
      if (frame.type == h2::GOAWAY) told_to_go_ = true;
      if (frame.type == h2::HEADERS) {
        const auto fields = decoder_.decode(frame.payload);
        ASSERT_TRUE(fields);
        for (const auto& [name, value] : *fields) {
          if (name == "grpc-status") answers_[frame.stream].grpc_status = std::stoi(value);
          if (name == "grpc-message") answers_[frame.stream].grpc_message = value;
        }
      }
      if ((frame.type == h2::HEADERS && (frame.flags & h2::END_STREAM) != 0) || frame.type == h2::RST_STREAM) {
        answers_[frame.stream].ended = true;
      }
    }
  }

  Connection::Clock::time_point now_{};
  RequestMemory memory_;
  std::vector<std::pair<int32_t, StatusOr<std::string>>> posted_;
  Connection connection_;
  std::string out_;
  h2::HeaderDecoder decoder_;
  int64_t window_ = 65535;
  std::map<uint32_t, std::string> bodies_;
  std::map<uint32_t, size_t> sent_;
  std::map<uint32_t, Answer> answers_;
  bool told_to_go_ = false;
};

constexpr int RESOURCE_EXHAUSTED = 8;

TEST(ConnectionProgress, ARequestThatStopsMovingOnEndsAndOneThatMovesOnSlowlyIsServed) {
  // The defaults: at least 8 KiB of a message (or its rest) every 20 s.
  const Http2Session::Settings defaults;
  ASSERT_EQ(defaults.min_progress, 8u * 1024);
  ASSERT_EQ(defaults.progress_period, 20s);
  // Each step: after a pause, so many bytes of the stream's body.
  struct Step {
    std::chrono::milliseconds after;
    size_t bytes;
  };
  const auto every = [](std::chrono::milliseconds pause, size_t bytes, int times) {
    return std::vector<Step>(static_cast<size_t>(times), Step{pause, bytes});
  };
  const struct {
    const char* name;
    size_t message;
    std::vector<Step> steps;
    // When the stream is ended, counted from its start; nullopt when it is served.
    std::optional<std::chrono::milliseconds> ended_at;
  } cases[] = {
      {"no body at all", 100, {}, 20s},
      {"half the envelope", 100, {{0ms, 3}}, 20s},
      {"the rest of a small message never comes", 100, {{0ms, 50}}, 20s},
      {"a 4 MiB message, then a byte every 10 s", 4 << 20, [&] {
         auto steps = every(10s, 1, 30);
         steps.insert(steps.begin(), Step{0ms, 16384});
         return steps;
       }(),
       20s},
      // Counted from its last step: 8 KiB, then a byte short of that in 20 s.
      {"8 KiB, then 8 KiB less a byte 19 s later", 1 << 20, {{0ms, 8197}, {19s, 8191}}, 20s},
      // A slow client: 1 KiB a second.
      {"1 KiB a second", 200 * 1024, every(1s, 1024, 201), std::nullopt},
      {"8 KiB every 19.9 s", 64 * 1024, every(19'900ms, 8192, 9), std::nullopt},
      {"a small message's rest 19.9 s after its start", 100, {{0ms, 50}, {19'900ms, 55}}, std::nullopt},
  };
  for (const auto& c : cases) {
    Driven driven;
    driven.begin(1, c.message);
    std::chrono::milliseconds at{0};
    std::optional<std::chrono::milliseconds> ended;
    for (const Step& step : c.steps) {
      // Ended before this step's bytes could come?
      for (std::chrono::milliseconds waited{0}; waited < step.after && !ended;) {
        const auto tick = std::min<std::chrono::milliseconds>(step.after - waited, 100ms);
        driven.advance(tick);
        waited += tick;
        at += tick;
        if (driven.answer(1).ended) ended = at;
      }
      if (ended) break;
      const size_t bytes = std::min(step.bytes, driven.unsent(1));
      if (bytes > 0) {
        ASSERT_TRUE(driven.send_body(1, bytes)) << c.name << " at " << at.count();
      }
    }
    for (int tick = 0; tick < 600 && !ended && !driven.answer(1).ended; ++tick) {
      driven.advance(100ms);
      at += 100ms;
      if (driven.answer(1).ended) ended = at;
    }
    if (c.ended_at) {
      ASSERT_TRUE(ended) << c.name;
      // Within the clock's 100 ms ticks.
      EXPECT_GE(*ended, *c.ended_at) << c.name;
      EXPECT_LT(*ended, *c.ended_at + 100ms) << c.name;
      EXPECT_EQ(driven.answer(1).grpc_status, RESOURCE_EXHAUSTED) << c.name;
      EXPECT_TRUE(driven.service.runs.empty()) << c.name;
      // What it held is given back, or the connection takes no new call
      // and ends with its calls under way, which gives it back.
      if (driven.shared_in_use() > 0) {
        EXPECT_TRUE(driven.told_to_go()) << c.name;
        EXPECT_TRUE(driven.finished()) << c.name;
      }
    } else {
      EXPECT_EQ(driven.service.runs, std::vector<size_t>{c.message}) << c.name;
      EXPECT_EQ(driven.answer(1).grpc_status, 0) << c.name;
    }
  }
}

TEST(ConnectionProgress, OnlyRealStepsKeepAConnectionFromCountingAsIdle) {
  Driven driven;
  driven.begin(1, 1 << 20);
  ASSERT_TRUE(driven.send_body(1, 16384));
  const uint64_t before = driven.progress();
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(driven.send_body(1, 1));
  EXPECT_EQ(driven.progress(), before) << "a trickle of bytes is no step";
  ASSERT_TRUE(driven.send_body(1, 8192));
  EXPECT_GT(driven.progress(), before) << "a real part of the message is";
}

TEST(ConnectionProgress, ACallThatTheServerGivesNoWindowIsNotEndedForIt) {
  // Nothing shared is left, and a message takes the whole first window; its
  // operation runs on.
  Driven driven(0);
  driven.service.hold = true;
  driven.begin(1, 65535 - 5);
  ASSERT_TRUE(driven.finish(1));
  ASSERT_EQ(driven.service.runs.size(), 1u);
  // The next call cannot send its envelope.
  driven.begin(3, 100);
  ASSERT_FALSE(driven.send_body(3, 5));
  driven.advance(60s);
  EXPECT_FALSE(driven.answer(3).ended);
  // Once the operation ends, the call has its full time from then on.
  driven.release();
  driven.advance(19'900ms);
  EXPECT_FALSE(driven.answer(3).ended);
  driven.advance(200ms);
  EXPECT_TRUE(driven.answer(3).ended);
  EXPECT_EQ(driven.answer(3).grpc_status, RESOURCE_EXHAUSTED);
}

TEST(ConnectionMemory, AMessageThatFitsTheFirstWindowTakesNothingShared) {
  const struct {
    const char* name;
    // A message whose operation runs on while the next one comes, if any.
    size_t earlier;
    size_t message;
    bool taken;
  } cases[] = {
      {"40 KiB in three frames", 0, 40 * 1024, true},
      {"64 KiB less its envelope", 0, 65535 - 5, true},
      {"100 KiB", 0, 100 * 1024, false},
      {"30 KiB while 30 KiB of another call's are held", 30 * 1024, 30 * 1024, true},
      {"40 KiB while 30 KiB of another call's are held", 30 * 1024, 40 * 1024, false},
  };
  for (const auto& c : cases) {
    // Nothing shared left: all other connections hold it.
    Driven driven(0);
    if (c.earlier > 0) {
      driven.service.hold = true;
      driven.begin(1, c.earlier);
      ASSERT_TRUE(driven.finish(1)) << c.name;
    }
    driven.begin(3, c.message);
    // As far as the window lets it; a refused call sends no more.
    while (!driven.answer(3).ended && driven.unsent(3) > 0 && driven.send_body(3, std::min<size_t>(16384, driven.unsent(3)))) {
    }
    if (!driven.answer(3).ended) driven.finish(3);
    EXPECT_EQ(driven.service.runs.size() == (c.earlier > 0 ? 2u : 1u), c.taken) << c.name;
    if (!c.taken) {
      EXPECT_EQ(driven.answer(3).grpc_status, RESOURCE_EXHAUSTED) << c.name;
      EXPECT_EQ(driven.answer(3).grpc_message, HOLDING_TOO_MUCH) << c.name;
    }
    driven.release();
  }
}

TEST(ConnectionMemory, WhatEndedCallsHeldOfTheSharedMemoryComesBackWhileTheirConnectionLives) {
  // Random runs of up to six calls at a time, of every size up to the
  // limit: the peer sends what the window lets it, its operations end now or
  // later, and time passes. An honest peer keeps every call moving and is
  // never sent away; a careless one also gives up on calls halfway and lets
  // others stall. Once every call is over, nothing shared is held, also
  // while the connection is still open.
  const size_t sizes[] = {0, 10, 1000, 16000, 30000, 60000, 65530, 70000, 200000, 1 << 20, (4 << 20) - 5};
  for (const bool honest : {true, false}) {
    for (unsigned seed = 1; seed <= 150; ++seed) {
      std::mt19937 random(seed);
      constexpr size_t kShared = 64u << 20;
      Driven driven(kShared);
      driven.service.hold = random() % 2 == 0;
      std::vector<uint32_t> open;
      uint32_t next = 1;
      for (int step = 0; step < 200; ++step) {
        const unsigned what = random() % 7;
        if (what == 0 && open.size() < 6 && !driven.told_to_go()) {
          driven.begin(next, sizes[random() % std::size(sizes)]);
          open.push_back(next);
          next += 2;
        } else if (what <= 2 && !open.empty()) {
          const uint32_t stream = open[random() % open.size()];
          if (driven.unsent(stream) > 0) driven.send_body(stream, std::min<size_t>(driven.unsent(stream), 1 + random() % 200000));
        } else if (what == 3 && !open.empty() && !honest) {
          const uint32_t stream = open[random() % open.size()];
          driven.reset(stream);
          std::erase(open, stream);
        } else if (what == 4) {
          driven.release();
        } else {
          // An honest peer's calls never wait anywhere near 20 s.
          driven.advance(std::chrono::milliseconds(random() % (honest ? 600 : 8000)));
        }
        std::erase_if(open, [&](uint32_t stream) { return driven.answer(stream).ended; });
        ASSERT_LE(driven.shared_in_use(), kShared) << seed;
        if (honest) {
          ASSERT_FALSE(driven.told_to_go()) << "seed " << seed << " step " << step;
        }
      }
      if (honest) {
        // The peer sends the rest of its messages, and the operations end.
        for (int round = 0; round < 400 && !open.empty(); ++round) {
          for (const uint32_t stream : open) {
            if (driven.unsent(stream) > 0) driven.send_body(stream, std::min<size_t>(driven.unsent(stream), 16384));
          }
          driven.release();
          std::erase_if(open, [&](uint32_t stream) { return driven.answer(stream).ended; });
        }
        ASSERT_TRUE(open.empty()) << seed;
      } else {
        for (const uint32_t stream : open) driven.reset(stream);
      }
      driven.release();
      driven.advance(25s);
      EXPECT_EQ(driven.shared_in_use(), 0u) << (honest ? "honest" : "careless") << " seed " << seed;
    }
  }
}

// gRPC's own clients reset a call they cancel at once (a deadline already
// past) on the stream they had numbered for it, though its headers never
// went out: a reset of a stream that never began. HTTP/2 makes that an end of
// the connection; on one that has begun calls, it would fail every call under
// way and the one just begun. Only a connection that has begun none ends.
TEST(ConnectionCalls, AResetOfAStreamNeverBegunEndsNoOtherCall) {
  Driven driven;
  driven.service.hold = true;
  driven.begin(1, 100);
  ASSERT_TRUE(driven.finish(1));
  driven.reset(3);
  driven.begin(5, 100);
  ASSERT_TRUE(driven.finish(5));
  driven.release();
  EXPECT_FALSE(driven.told_to_go());
  EXPECT_EQ(driven.answer(1).grpc_status, 0);
  EXPECT_EQ(driven.answer(5).grpc_status, 0);

  Driven fresh;
  fresh.reset(1);
  EXPECT_TRUE(fresh.told_to_go());
}

}  // namespace
}  // namespace corvane::grpc_server::transport
