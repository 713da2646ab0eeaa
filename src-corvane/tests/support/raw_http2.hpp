#pragma once
// An HTTP/2 peer for the tests of the gRPC server that sends whatever frames
// a case needs, well formed or not, and reads the server's frames back. Its
// header blocks are HPACK literals (no table unless asked), their strings
// plain or Huffman-coded.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct nghttp2_hd_inflater;

namespace corvane::testing::http2 {

enum FrameType : uint8_t {
  DATA = 0,
  HEADERS = 1,
  RST_STREAM = 3,
  SETTINGS = 4,
  PING = 6,
  GOAWAY = 7,
  WINDOW_UPDATE = 8,
  CONTINUATION = 9,
};
inline constexpr uint8_t END_STREAM = 0x1;
inline constexpr uint8_t ACK = 0x1;
inline constexpr uint8_t END_HEADERS = 0x4;

inline constexpr std::string_view CLIENT_PREFACE = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";

struct Frame {
  uint8_t type = 0;
  uint8_t flags = 0;
  uint32_t stream = 0;
  std::string payload;
};

// One frame's bytes.
std::string frame(uint8_t type, uint8_t flags, uint32_t stream, std::string_view payload = {});
// A SETTINGS frame with these (identifier, value) pairs.
std::string settings(const std::vector<std::pair<uint16_t, uint32_t>>& entries = {});
// A header block of literal fields, in order; with `indexed`, each is also
// added to the header table; with `huffman`, every string is Huffman-coded,
// however long that makes it.
std::string header_block(const std::vector<std::pair<std::string, std::string>>& fields, bool indexed = false,
                         bool huffman = false);
// `text` in HPACK's Huffman code, padded with ones to a whole byte.
std::string huffman(std::string_view text);
// The header block of a gRPC call of `path`, with `extra` fields after it;
// with `huffman`, every string Huffman-coded.
std::string request_block(std::string_view path, const std::vector<std::pair<std::string, std::string>>& extra = {},
                          bool huffman = false);
// A gRPC message: flag 0, the length, the bytes.
std::string message(std::string_view bytes = {});
// A 32-bit value as four bytes, most significant first, and back.
std::string u32(uint32_t value);
uint32_t u32_at(std::string_view bytes, size_t at);

// The value of setting `id` in a SETTINGS frame's payload.
std::optional<uint32_t> setting(std::string_view payload, uint16_t id);

// The frames in `bytes`, one after another; a frame cut short at the end
// stays in `bytes`.
std::vector<Frame> take_frames(std::string& bytes);

// The HTTP/2 library's header decoder, fed block after block as a
// connection's peer would feed it.
class HeaderDecoder {
 public:
  using Fields = std::vector<std::pair<std::string, std::string>>;
  HeaderDecoder();
  ~HeaderDecoder();
  HeaderDecoder(const HeaderDecoder&) = delete;
  HeaderDecoder& operator=(const HeaderDecoder&) = delete;

  // The fields of `block`; nullopt when the library refuses it.
  std::optional<Fields> decode(const std::string& block);
  // Entries in the header table, the 61 static ones included.
  size_t table_entries() const;

 private:
  nghttp2_hd_inflater* inflater_ = nullptr;
};

// A connection to 127.0.0.1:<port>; the preface is the caller's to send.
class Peer {
 public:
  // With `receive_buffer`, the socket's receive buffer is that small.
  explicit Peer(uint16_t port, int receive_buffer = 0);
  ~Peer();
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  // False once the server has closed or reset the connection.
  bool send(std::string_view bytes);
  // Sends what the server takes until all is sent or it has taken nothing
  // for `stall`; the number of bytes sent.
  size_t send_until_stalled(std::string_view bytes, std::chrono::milliseconds stall);
  // The client preface and an empty SETTINGS frame.
  bool send_preface() { return send(std::string(CLIENT_PREFACE) + settings()); }

  // The next frame from the server within `limit`; nullopt when none came
  // (also when the connection ended: see closed()).
  std::optional<Frame> next(std::chrono::milliseconds limit = std::chrono::seconds(5));
  // Frames until one satisfies `wanted` (returned) or `limit` passes.
  template <class Predicate>
  std::optional<Frame> until(Predicate wanted, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      auto got = next(left);
      if (!got) return std::nullopt;
      if (wanted(*got)) return got;
    }
  }
  // The server ended the connection (read 0 bytes or failed).
  bool closed() const { return closed_; }

 private:
  int fd_ = -1;
  std::string received_;
  bool closed_ = false;
};

// A peer that obeys flow control: it sends a request's body only as far as
// the server's windows let it, and notes how the server answers each stream.
class FlowingPeer {
 public:
  enum class Answer {
    // Nothing yet, or the stream was reset without an answer.
    None,
    // Headers, a message and trailers: the operation answered.
    Message,
    // A header block that ends the stream: a status and no message.
    StatusOnly,
  };

  // Connects, sends the preface and takes the server's SETTINGS.
  explicit FlowingPeer(uint16_t port);

  // Opens `stream` with the header block of a call of `path`.
  bool begin(uint32_t stream, std::string_view path,
             const std::vector<std::pair<std::string, std::string>>& extra = {});
  // Sends `bytes` of the body of `stream`, as the windows let it; with
  // `end`, the last frame ends the stream. Waits up to `stall` each time
  // the windows are shut. The number of bytes sent.
  size_t send_body(uint32_t stream, std::string_view bytes, bool end,
                   std::chrono::milliseconds stall = std::chrono::seconds(2));
  bool reset(uint32_t stream);
  // Reads the server's frames until `stream` has been answered, or `limit`.
  Answer answer(uint32_t stream, std::chrono::milliseconds limit = std::chrono::seconds(5));

  Peer& peer() { return peer_; }

 private:
  void take(const Frame& got);

  Peer peer_;
  int64_t connection_ = 65535;
  int64_t initial_ = 65535;
  // Per stream: what it has been let send beyond the initial window, and what it sent.
  std::map<uint32_t, int64_t> granted_;
  std::map<uint32_t, int64_t> sent_;
  std::map<uint32_t, Answer> answers_;
  std::map<uint32_t, bool> data_;
};

}  // namespace corvane::testing::http2
