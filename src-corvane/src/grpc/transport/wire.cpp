/*
 * Builds the error texts for a refused request message, reads the first enveloped message of a
 * request body piece by piece, frames a response message, parses "grpc-timeout" and
 * percent-encodes "grpc-message". FirstMessage::add fills the five envelope bytes first and judges
 * the flag as soon as one byte has arrived. Once the envelope is whole it checks the declared
 * length against the limit, then appends message bytes until that length is reached. Any state
 * other than Incomplete is final.
 */
#include "grpc/transport/wire.hpp"

#include <algorithm>

namespace corvane::grpc_server::transport::wire {

std::string oversized_request_message(size_t length, size_t limit) {
  return "Error, decoded message length too large: found " + std::to_string(length) +
         " bytes, the limit is: " + std::to_string(limit) + " bytes";
}

std::string invalid_flag_message(unsigned flag) {
  return "Invalid compression flag " + std::to_string(flag) +
         " in front of the request message (valid flags are 0 and 1)";
}

uint32_t FirstMessage::declared_length() const {
  // Reads the four length bytes most significant first: 00 00 01 00 gives 256. Before sized() the
  // unread bytes are still zero, so the value is partial.
  return static_cast<uint32_t>(envelope_[1]) << 24 | static_cast<uint32_t>(envelope_[2]) << 16 |
         static_cast<uint32_t>(envelope_[3]) << 8 | static_cast<uint32_t>(envelope_[4]);
}

FirstMessage::State FirstMessage::add(std::string_view bytes) {
  // A finished state sticks, so the caller may keep feeding the rest of the body and later bytes
  // are ignored.
  if (state_ != State::Incomplete) return state_;
  if (envelope_read_ < ENVELOPE_SIZE) {
    // A call may bring only part of the envelope: 3 bytes fill envelope_[0..2] and return
    // Incomplete before any length is judged.
    const size_t taken = std::min(bytes.size(), ENVELOPE_SIZE - envelope_read_);
    std::copy_n(bytes.data(), taken, envelope_ + envelope_read_);
    envelope_read_ += taken;
    bytes.remove_prefix(taken);
    // Known from the first byte on: what follows such a flag is never read.
    if (envelope_read_ > 0 && flag() == COMPRESSED) return state_ = State::Compressed;
    if (envelope_read_ > 0 && flag() != UNCOMPRESSED) return state_ = State::BadFlag;
    if (envelope_read_ < ENVELOPE_SIZE) return state_;
    // The length is the peer's word: memory is taken as the bytes arrive,
    // never ahead of them.
    if (declared_length() > limit_) return state_ = State::Oversized;
  }
  // substr cuts off bytes past the declared length, such as a second message: with a 10-byte
  // message and 4 held, at most 6 more are kept. A declared length of 0 completes at once with an
  // empty message.
  const size_t wanted = declared_length() - message_.size();
  message_.append(bytes.substr(0, wanted));
  if (message_.size() == declared_length()) state_ = State::Complete;
  return state_;
}

std::string framed(std::string_view message) {
  std::string bytes;
  bytes.reserve(ENVELOPE_SIZE + message.size());
  const auto length = static_cast<uint32_t>(message.size());
  bytes += static_cast<char>(UNCOMPRESSED);
  // The flag is always UNCOMPRESSED, and the length follows most significant byte first: 300 bytes
  // give 00 00 01 2C.
  for (int shift = 24; shift >= 0; shift -= 8) bytes += static_cast<char>((length >> shift) & 0xff);
  bytes.append(message);
  return bytes;
}

std::optional<std::chrono::nanoseconds> parse_timeout(std::string_view value) {
  constexpr int64_t CENTURY_HOURS = 24 * 365 * 100;
  // A value needs 1 to 8 digits plus one unit letter, so a lone unit or a ninth digit is refused;
  // "5S" gives 5 seconds.
  if (value.size() < 2 || value.size() > 9) return std::nullopt;
  const std::string_view digits = value.substr(0, value.size() - 1);
  int64_t amount = 0;
  for (const char digit : digits) {
    // Any non-digit, a sign included, rejects the whole value.
    if (digit < '0' || digit > '9') return std::nullopt;
    amount = amount * 10 + (digit - '0');
  }
  using namespace std::chrono;
  switch (value.back()) {
    // 8 digits of hours or minutes may exceed what a clock's time point
    // holds; such a deadline is as good as none.
    case 'H': return amount > CENTURY_HOURS ? std::nullopt : std::optional(duration_cast<nanoseconds>(hours(amount)));
    case 'M':
      // A century in minutes is 52,560,000, which is below the 8-digit maximum, so the cap can
      // bite here too.
      return amount > CENTURY_HOURS * 60 ? std::nullopt : std::optional(duration_cast<nanoseconds>(minutes(amount)));
    // Even 99,999,999 seconds is about 1e17 nanoseconds, well inside the range, so seconds and
    // smaller units need no cap.
    case 'S': return duration_cast<nanoseconds>(seconds(amount));
    case 'm': return duration_cast<nanoseconds>(milliseconds(amount));
    case 'u': return duration_cast<nanoseconds>(microseconds(amount));
    case 'n': return nanoseconds(amount);
    // Unit letters are case-sensitive: "m" is milliseconds and "M" minutes, and any other letter
    // is rejected.
    default: return std::nullopt;
  }
}

std::string percent_encode(std::string_view text) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string encoded;
  encoded.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // Space through '~' pass unchanged except '%'; a newline byte 0x0A becomes "%0A".
    if (byte >= 0x20 && byte <= 0x7e && byte != '%') {
      encoded += c;
    } else {
      encoded += '%';
      encoded += HEX[byte >> 4];
      encoded += HEX[byte & 0xf];
    }
  }
  return encoded;
}

}  // namespace corvane::grpc_server::transport::wire
