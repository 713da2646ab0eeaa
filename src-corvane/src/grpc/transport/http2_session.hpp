#pragma once
// The server side of one HTTP/2 connection, over nghttp2: the peer's bytes go
// in, the bytes to send come out, and requests surface as events. It does
// no I/O and takes no lock: one thread drives it.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "grpc/transport/header_guard.hpp"
#include "grpc/transport/wire.hpp"

struct nghttp2_session;

namespace corvane::grpc_server::transport {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// A request's header list may hold this much, counted as HTTP/2 counts it
// (each field's name and value and 32 more), and the server says so in its
// SETTINGS. A larger one is refused on its stream, and the connection goes
// on.
inline constexpr size_t HEADER_BLOCK_LIMIT = 64 * 1024;
// CONTINUATION frames one header block may take: more than any encoder
// needs for a block within the limit, in frames of the default size, even
// with every string Huffman-coded at its longest (30 bits a byte: 3.75
// times 64 KiB is 15 frames). A block in more is refused on its stream.
inline constexpr size_t MAX_CONTINUATIONS = 16;
// Beyond this many a block is a flood, not a request, and ends the
// connection: while a block is being received no other frame may come, so
// one that never ends would hold the whole connection.
inline constexpr size_t CONTINUATION_FLOOD = 64;

// Streams a peer may hold open at once. Each holds memory until its answer
// has gone out, so without a limit a peer that never ends its requests, or
// never lets the answers out, makes the server hold more and more. The
// library's clients queue their calls beyond it; real ones stay far below.
inline constexpr uint32_t MAX_CONCURRENT_STREAMS = 1000;

class Http2Session {
 public:
  // What happens on the connection, told from within receive() and
  // produce(). A handler may respond from within these calls.
  class Events {
   public:
    virtual ~Events() = default;
    // A request's header block is complete.
    virtual void on_request(int32_t stream, const HeaderList& headers) = 0;
    // A request's header block is complete but exceeded the limits above;
    // its fields were not kept.
    virtual void on_oversized_request(int32_t stream) = 0;
    // The next part of its body. Window for more is the owner's to grant
    // (see grant()).
    virtual void on_body(int32_t stream, std::string_view bytes) = 0;
    // The peer has sent the whole request.
    virtual void on_request_end(int32_t stream) = 0;
    // The stream is over: answered and closed, reset by the peer, or ended
    // with the connection. Nothing is sent on it any more.
    virtual void on_closed(int32_t stream) = 0;
  };

  struct Settings {
    // How much of its body a request may send before the server lets it
    // send more: one whole message, since a unary call reads one.
    uint32_t stream_window = wire::REQUEST_SIZE_LIMIT + wire::ENVELOPE_SIZE;
    // How much of all bodies together the peer may send before the server
    // lets it send more, while the connection holds nothing unfinished.
    // The protocol's own (and no less: a window once granted cannot be
    // taken back): no window is granted ahead of a message.
    uint32_t connection_window = 65535;
    uint32_t max_concurrent_streams = MAX_CONCURRENT_STREAMS;
    // Most that one connection may hold of request messages not yet whole,
    // with what its window still lets the peer send (see Connection).
    size_t held_limit = 16 * 1024 * 1024;
    // How fast a stream that waits on its peer must move on (see
    // Connection): at least `min_progress` bytes of its request's message
    // (or all the rest of it) in each `progress_period`, counted from its
    // last such step. 8 KiB in 20 s is about 400 bytes a second: a slow
    // client (1 KiB a second, a machine under load) passes with room, and a
    // stalled or trickling one is ended within 20 s of its last real step.
    size_t min_progress = 8 * 1024;
    std::chrono::milliseconds progress_period{20'000};
  };

  explicit Http2Session(Events& events) : Http2Session(events, Settings{}) {}
  Http2Session(Events& events, const Settings& settings);
  ~Http2Session();
  Http2Session(const Http2Session&) = delete;
  Http2Session& operator=(const Http2Session&) = delete;

  // Bytes from the peer. False once the connection cannot go on (the
  // output may still hold the GOAWAY that tells the peer why).
  bool receive(std::string_view bytes);

  // Appends to `out` what is ready to be sent, until `out` holds about
  // `limit` bytes or nothing more is ready.
  void produce(std::string& out, size_t limit);

  // Nothing more to read and nothing more to send.
  bool finished() const;

  // Answers `stream`: `headers` (":status" first), then `body` and
  // `trailers` when there is a body; without one the header block ends the
  // stream. With `stop_peer` the stream is reset (NO_ERROR) once the answer
  // has gone out, so that a peer still sending its request stops.
  void respond(int32_t stream, const HeaderList& headers, std::optional<std::string> body,
               HeaderList trailers = {}, bool stop_peer = false);

  // Tells the peer that no new stream will be taken (GOAWAY); the streams
  // under way go on.
  void stop_taking_streams();

  // Flow control of the connection, which the library leaves to the
  // server: the peer may send only what the server has let it, and the
  // server lets it send more only through grant().
  //
  // What the peer may still send of bodies, on all streams together.
  int64_t window() const;
  // Lets the peer send `bytes` more (a WINDOW_UPDATE).
  void grant(int64_t bytes);

  // Ends the connection now, streams under way and all: a GOAWAY goes out,
  // then nothing more is read or sent.
  void end_now();

  // The peer's preface and its first SETTINGS have arrived.
  bool greeted() const { return greeted_; }
  // Requests begun and not yet closed.
  size_t open_streams() const { return open_.size(); }
  // The peer may yet begin a request that the server takes: no GOAWAY has
  // gone out, or a header block it still takes is under way.
  bool may_begin_requests() const { return !goaway_sent_ || !incoming_.empty(); }
  // Steps of answers sent so far, which tell that a peer still takes what
  // it is sent: a header block, and each `min_progress` bytes of a body or
  // its end. A body let out a few bytes at a time is no step.
  uint64_t answer_steps() const { return answer_steps_; }

  // Called by nghttp2 through its callbacks.
  struct Callbacks;

 private:
  struct Outgoing {
    std::string body;
    size_t sent = 0;
    HeaderList trailers;
    bool stop_peer = false;
    // Body bytes sent since the answer's last step.
    size_t since_step = 0;
  };

  Events& events_;
  nghttp2_session* session_ = nullptr;
  // A request's header block being received.
  struct Incoming {
    HeaderList headers;
    size_t size = 0;
    bool oversized = false;
  };
  std::map<int32_t, Incoming> incoming_;
  HeaderGuard guard_;
  // The stream the guard reported before its block began; blocks come one
  // at a time, so a later report makes an earlier one moot.
  std::optional<int32_t> reported_;
  std::map<int32_t, Outgoing> outgoing_;
  std::set<int32_t> open_;
  bool greeted_ = false;
  bool goaway_sent_ = false;
  bool broken_ = false;
  const size_t min_progress_;
  uint64_t answer_steps_ = 0;
};

}  // namespace corvane::grpc_server::transport
