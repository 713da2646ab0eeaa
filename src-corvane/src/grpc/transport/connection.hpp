#pragma once
// The gRPC calls of one connection: each request's head goes to the
// service, its first message is read and checked, the operation runs, and
// the answer goes back with its status. A call whose caller goes away (a
// reset, a passed deadline, the connection dropped) is told so. No I/O of
// its own: one thread drives it, and results computed elsewhere come back
// to that thread through complete().

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "grpc/transport/http2_session.hpp"
#include "grpc/transport/request_memory.hpp"
#include "grpc/transport/service.hpp"
#include "grpc/transport/wire.hpp"
#include "util/result.hpp"
#include "util/status.hpp"

namespace corvane::grpc_server::transport {

inline constexpr std::string_view DEADLINE_EXCEEDED_MESSAGE = "Deadline Exceeded";
// A message the connection, or the server, cannot take on besides those
// under way.
inline constexpr std::string_view HOLDING_TOO_MUCH =
    "The server holds as much of unfinished request messages as it takes; try again once calls under way end";
// "The request message came too slowly: less than <bytes> bytes in <seconds> s"
std::string too_slow_message(size_t bytes, std::chrono::milliseconds period);
// "Request header list larger than <limit> bytes, or in more than <n> CONTINUATION frames"
std::string oversized_header_message();

class Connection final : private Http2Session::Events {
 public:
  using Clock = std::chrono::steady_clock;
  // Hands an outcome reached on another thread back to the connection's
  // thread, which passes it to complete().
  using Post = std::function<void(int32_t stream, StatusOr<std::string> outcome)>;
  // The time now; the steady clock's, but for tests.
  using Now = std::function<Clock::time_point()>;

  // `memory` is shared by all of a server's connections and outlives them.
  Connection(Service& service, RequestMemory& memory, Post post, const Http2Session::Settings& settings = {},
             Now now = Clock::now);
  // Every call still running learns that its caller has gone.
  ~Connection() override;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Bytes from the peer; false once the connection cannot go on.
  bool receive(std::string_view bytes);
  // Appends what is ready to be sent (see Http2Session::produce).
  void produce(std::string& out, size_t limit);
  // Nothing more to read or to send: the connection may be closed.
  bool finished() const { return session_.finished(); }

  // The outcome of the call on `stream`; dropped when the call has been
  // answered meanwhile or its stream is gone.
  void complete(int32_t stream, StatusOr<std::string> outcome);

  // Ends the calls whose deadline is at or before `now` (their operations
  // learn it, their callers get status 4), and the requests whose next step
  // was due by then (see make_room()); takes no new call once window left
  // by ended messages has gone unused for a period.
  void expire(Clock::time_point now);
  // The earliest deadline of a call not yet answered, step due of a
  // request not yet whole, or end of the time that unused window is kept.
  std::optional<Clock::time_point> next_deadline() const;

  // Takes no new call; those under way go on to their answers.
  void stop_taking_calls() {
    if (winding_down_) return;
    winding_down_ = true;
    session_.stop_taking_streams();
  }
  // Ends the connection at once (GOAWAY), streams under way and all.
  void end_now() { session_.end_now(); }

  // The peer has sent the HTTP/2 preface and its first SETTINGS.
  bool greeted() const { return session_.greeted(); }
  // Some call's operation is under way (running, or waiting for a thread):
  // the server, not the peer, is what the connection waits for.
  bool busy() const { return running_ > 0; }
  // Some stream is open.
  bool has_streams() const { return session_.open_streams() > 0; }
  // Grows each time a stream moves on: a request begins, its message's
  // envelope or another `min_progress` bytes of it arrive, or its end; an
  // answer begins, another `min_progress` bytes of it leave, or its end; a
  // stream or an operation ends. Bytes that trickle in or out below that do
  // not count, nor do pings and settings.
  uint64_t progress() const { return progress_ + session_.answer_steps(); }

 private:
  // What an operation's message still takes of the server's request memory
  // once its connection has gone; given back when the operation ends.
  struct Hold {
    explicit Hold(RequestMemory& memory) : memory(memory) {}
    ~Hold() { memory.give(bytes.exchange(0)); }
    RequestMemory& memory;
    std::atomic<size_t> bytes{0};
  };

  struct Call {
    // Unset once the call is answered or refused.
    std::optional<size_t> method;
    wire::FirstMessage message{wire::REQUEST_SIZE_LIMIT};
    // From the operation's start until its outcome is back: the operation
    // has the message, so its bytes still count, also once the call has
    // been answered (its deadline passed) or its stream has closed.
    bool running = false;
    bool request_ended = false;
    bool stream_closed = false;
    // Bytes of the body kept (the envelope and the message), until the call
    // is answered and its operation over; and, once the envelope is read,
    // those still to come.
    size_t held = 0;
    size_t missing = 0;
    std::optional<Clock::time_point> deadline;
    // While the request's message is not whole: when its next step is due
    // (its envelope, or another `min_progress` bytes), and how much of the
    // message has come since its last one.
    Clock::time_point step_due;
    size_t since_step = 0;
    std::shared_ptr<std::atomic<bool>> ended = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<Hold> hold;
  };

  void on_request(int32_t stream, const HeaderList& headers) override;
  void on_oversized_request(int32_t stream) override;
  void on_body(int32_t stream, std::string_view bytes) override;
  void on_request_end(int32_t stream) override;
  void on_closed(int32_t stream) override;

  void start(int32_t stream, Call& call);
  void answer(int32_t stream, Call& call, StatusOr<std::string> outcome);
  void refuse(int32_t stream, Call& call, const Status& status, const HeaderList& metadata = {});

  // Flow control: a call's message is held from its first byte until the
  // call is answered and its operation over, and the peer may send only
  // what the connection, and all connections together, may hold. Each
  // connection's first window (64 KiB) is its own: what it holds and lets
  // its peer send within it takes nothing shared, so messages that fit in
  // it are never refused for what other connections hold. Beyond it, once
  // a message's envelope tells its length, room is made for the rest of it
  // from what all share, or the call is refused: a peer that obeys flow
  // control can then always finish the messages it began, and cannot make
  // the server hold more than the bounds.
  //
  // What a message holds it keeps only while it moves on: a request whose
  // message has not sent its envelope, or another `min_progress` bytes, or
  // its rest, within `progress_period` of its last such step is refused
  // (RESOURCE_EXHAUSTED), and what it held is free for others. A slow
  // client keeps to that easily; a stalled or trickling one cannot hold a
  // place for longer. The time of a call that cannot send its envelope
  // because the connection lets its peer send nothing (what it holds of
  // calls under way fills its first window) does not run meanwhile.
  bool make_room();
  // The window the peer must have: the rest of the messages under way, or
  // what is left of the first window beyond what the connection holds.
  int64_t target_window() const;
  // The window the peer is let have while all connections have room for
  // it: also room to begin another call beyond the messages under way.
  int64_t wanted_window() const;
  // Marks a step of the call's request: its next one is due a period on.
  void stepped(Call& call);
  // Gives back what the call holds, unless its operation still has it.
  void release(Call& call);
  // Grants the window that the messages under way, and the first window,
  // need, and settles this connection's share of `memory_` with what it
  // holds and has granted.
  void settle();
  // This connection's share of `memory_` with `window` granted: what it
  // holds and may yet be sent beyond its first window. Once no request can
  // begin any more and every call under way has sent its envelope, the peer
  // can make it hold no more than the rest of those messages, whatever its
  // window: what comes on other streams, or past a message's end, is not
  // kept. So the window left over from a message that was ended costs
  // nothing then, even while a neighbour keeps the connection open.
  size_t share_for(int64_t window) const;
  // Some call still waits for its message's envelope.
  bool awaits_envelope() const;

  Service& service_;
  RequestMemory& memory_;
  const int64_t held_limit_;
  const int64_t base_window_;
  const size_t min_progress_;
  const std::chrono::milliseconds progress_period_;
  // The peer could send an envelope when the window was last settled.
  bool window_open_ = true;
  // Since when the peer has had window granted for messages that ended
  // before they were whole (reset, or their deadline passed), which no
  // message under way needs. The next call may use it; if none has within
  // `progress_period`, the connection takes no new call, so that what it
  // holds of the shared memory for that window is given back.
  std::optional<Clock::time_point> unused_window_since_;
  // Told its peer that it takes no new call.
  bool winding_down_ = false;
  size_t held_ = 0;
  size_t missing_ = 0;
  size_t share_ = 0;
  size_t running_ = 0;
  uint64_t progress_ = 0;
  Post post_;
  Now now_;
  std::map<int32_t, Call> calls_;
  // Declared last, so gone first: none of its events can reach a member
  // that is gone.
  Http2Session session_;
};

}  // namespace corvane::grpc_server::transport
