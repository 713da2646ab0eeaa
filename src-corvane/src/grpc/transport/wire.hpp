#pragma once
// The gRPC framing that the server reads and writes over HTTP/2: the
// envelope in front of each message, the "grpc-timeout" header and the
// percent-encoding of "grpc-message".

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::grpc_server::transport::wire {

// The largest request message that is read (4 MiB).
inline constexpr size_t REQUEST_SIZE_LIMIT = 4194304;

inline constexpr std::string_view MISSING_REQUEST_MESSAGE = "Missing request message.";
// A message marked compressed although the request names no encoding.
inline constexpr std::string_view COMPRESSED_WITHOUT_ENCODING =
    "Message is marked compressed but the request names no grpc-encoding";

// "Error, decoded message length too large: found <length> bytes, the limit is: <limit> bytes"
std::string oversized_request_message(size_t length, size_t limit);
// "Invalid compression flag <flag> in front of the request message (valid flags are 0 and 1)"
std::string invalid_flag_message(unsigned flag);

// Flag byte, then the message's length in 4 bytes, most significant first.
inline constexpr size_t ENVELOPE_SIZE = 5;
inline constexpr uint8_t UNCOMPRESSED = 0;
inline constexpr uint8_t COMPRESSED = 1;

// The first message of a request body, read as the body arrives. Bytes
// after it are not kept: a unary call reads one message.
class FirstMessage {
 public:
  enum class State {
    // The envelope or the message is not whole yet.
    Incomplete,
    // message() holds it.
    Complete,
    // The flag byte is neither 0 nor 1: nothing after it can be read as a message.
    BadFlag,
    // The flag byte marks the message compressed; it is not read.
    Compressed,
    // The envelope announces more than the limit; the message is not kept.
    Oversized,
  };

  explicit FirstMessage(size_t limit) : limit_(limit) {}

  // Takes the next bytes of the body and tells the state after them.
  State add(std::string_view bytes);

  State state() const { return state_; }
  // Once the envelope has been read.
  uint8_t flag() const { return envelope_[0]; }
  uint32_t declared_length() const;
  // The message, once complete.
  std::string take_message() { return std::move(message_); }
  // The bytes of the body taken so far: the envelope's and the message's.
  size_t taken() const { return envelope_read_ + message_.size(); }
  // The envelope has been read, so the message's length is known.
  bool sized() const { return envelope_read_ == ENVELOPE_SIZE; }

 private:
  size_t limit_;
  State state_ = State::Incomplete;
  uint8_t envelope_[ENVELOPE_SIZE] = {};
  size_t envelope_read_ = 0;
  std::string message_;
};

// The envelope and the message, as a response carries it.
std::string framed(std::string_view message);

// A "grpc-timeout" value: up to 8 digits and a unit (H, M, S, m, u, n);
// nullopt when it is not one, or when it is more than a century away.
std::optional<std::chrono::nanoseconds> parse_timeout(std::string_view value);

// "grpc-message" as it travels: every byte outside the printable ASCII
// range, and '%' itself, as "%XX".
std::string percent_encode(std::string_view text);

}  // namespace corvane::grpc_server::transport::wire
