/*
 * Stands between the peer's bytes and the HTTP/2 library, handing everything on through `next`
 * after the unframed connection preface. Frames other than HEADERS and CONTINUATION go on as they
 * come, with their bodies streamed. Header frames are buffered whole and their HPACK block is
 * scanned; a string too long for the library is replaced, and the block is re-split into frames. A
 * malformed frame turns the guard aside, after which every byte passes unchanged for the library
 * to refuse. Scanner state lives in members, so a representation may span the CONTINUATION frames
 * of one block.
 */
#include "grpc/transport/header_guard.hpp"

#include <algorithm>

namespace corvane::grpc_server::transport {
namespace {

// Frame types and flags as HTTP/2 numbers them; with the PRIORITY flag, a HEADERS payload carries
// five bytes of dependency and weight before its block.
constexpr uint8_t FRAME_HEADERS = 0x1;
constexpr uint8_t FRAME_RST_STREAM = 0x3;
constexpr uint8_t FRAME_CONTINUATION = 0x9;
constexpr size_t RST_STREAM_LENGTH = 4;
constexpr uint8_t FLAG_END_STREAM = 0x1;
constexpr uint8_t FLAG_END_HEADERS = 0x4;
constexpr uint8_t FLAG_PADDED = 0x8;
constexpr uint8_t FLAG_PRIORITY = 0x20;
constexpr size_t PRIORITY_FIELDS = 5;

uint8_t byte_at(std::string_view bytes, size_t at) { return static_cast<uint8_t>(bytes[at]); }

// The 9-byte frame header, big-endian: a 24-bit length, the type, the flags, then the stream id.
std::string frame_header(size_t length, uint8_t type, uint8_t flags, uint32_t stream) {
  std::string out;
  out += static_cast<char>((length >> 16) & 0xff);
  out += static_cast<char>((length >> 8) & 0xff);
  out += static_cast<char>(length & 0xff);
  out += static_cast<char>(type);
  out += static_cast<char>(flags);
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((stream >> shift) & 0xff);
  return out;
}

// `text` as a plain (not Huffman-coded) HPACK string: its length, then it.
std::string plain_string(std::string_view text) {
  std::string out;
  // This is HPACK's integer with a 7-bit prefix and the Huffman bit clear. For 300 bytes it gives
  // 0x7f, then 300 - 127 = 173 in 7-bit groups, low first, as 0xad 0x01.
  if (text.size() < 0x7f) {
    out += static_cast<char>(text.size());
  } else {
    out += static_cast<char>(0x7f);
    size_t rest = text.size() - 0x7f;
    for (; rest >= 0x80; rest >>= 7) out += static_cast<char>(0x80 | (rest & 0x7f));
    out += static_cast<char>(rest);
  }
  out.append(text);
  return out;
}

// The string that stands in for an oversized one.
std::string stand_in() { return plain_string(std::string(HeaderGuard::STAND_IN_LENGTH, 'a')); }

// A Huffman-coded string that holds the end-of-string symbol, which the
// library refuses as it would have refused the string it stands in for.
constexpr std::string_view INVALID_CODE = "\x84\xff\xff\xff\xff";

}  // namespace

bool HeaderGuard::feed(std::string_view bytes, const std::function<bool(std::string_view)>& next) {
  // The preface is not framed, so it goes on untouched, possibly over several calls.
  if (!aside_ && preface_left_ > 0) {
    const size_t taken = std::min(preface_left_, bytes.size());
    if (!next(bytes.substr(0, taken))) return false;
    preface_left_ -= taken;
    bytes.remove_prefix(taken);
  }
  while (!bytes.empty()) {
    // Once aside, the rest of this call and every later one go on unchanged, for the library to
    // judge.
    if (aside_) return next(bytes);
    if (skipping_ > 0) {
      const size_t taken = std::min(skipping_, bytes.size());
      skipping_ -= taken;
      bytes.remove_prefix(taken);
      continue;
    }
    if (passing_ > 0) {
      const size_t taken = static_cast<size_t>(std::min<uint64_t>(passing_, bytes.size()));
      if (!next(bytes.substr(0, taken))) return false;
      passing_ -= taken;
      bytes.remove_prefix(taken);
      continue;
    }
    if (frame_.size() < FRAME_HEADER) {
      const size_t taken = std::min(FRAME_HEADER - frame_.size(), bytes.size());
      frame_.append(bytes.substr(0, taken));
      bytes.remove_prefix(taken);
      if (frame_.size() < FRAME_HEADER) break;
      const size_t length = size_t{byte_at(frame_, 0)} << 16 | size_t{byte_at(frame_, 1)} << 8 | byte_at(frame_, 2);
      const uint8_t type = byte_at(frame_, 3);
      const uint32_t stream = (uint32_t{byte_at(frame_, 5)} << 24 | uint32_t{byte_at(frame_, 6)} << 16 |
                               uint32_t{byte_at(frame_, 7)} << 8 | byte_at(frame_, 8)) &
                              0x7fffffff;
      const bool header_frame = type == FRAME_HEADERS || type == FRAME_CONTINUATION;
      // What only the library can judge: a frame too large, a block
      // interrupted, a CONTINUATION that continues nothing.
      if (length > MAX_FRAME || (in_block_ && (type != FRAME_CONTINUATION || stream != block_stream_)) ||
          (!in_block_ && type == FRAME_CONTINUATION)) {
        // The header held back so far goes on first, then every later byte as it is.
        aside_ = true;
        const std::string held = std::move(frame_);
        frame_.clear();
        if (!next(held)) return false;
        continue;
      }
      // A client's stream (odd) above every one begun is idle.
      if (type == FRAME_RST_STREAM && length == RST_STREAM_LENGTH && last_request_stream_ > 0 &&
          stream % 2 == 1 && stream > last_request_stream_) {
        frame_.clear();
        skipping_ = length;
        continue;
      }
      if (!header_frame) {
        if (!next(frame_)) return false;
        frame_.clear();
        passing_ = length;
        continue;
      }
      // An empty header frame is complete now: no body byte will come to reach the check at the
      // end of the loop.
      if (length == 0 && !frame_complete(next)) return false;
      continue;
    }
    // A header frame is buffered whole, at most MAX_FRAME bytes, so its block can be rewritten
    // before the library sees it.
    const size_t length = frame_.size() - FRAME_HEADER;
    const size_t declared =
        size_t{byte_at(frame_, 0)} << 16 | size_t{byte_at(frame_, 1)} << 8 | byte_at(frame_, 2);
    const size_t taken = std::min(declared - length, bytes.size());
    frame_.append(bytes.substr(0, taken));
    bytes.remove_prefix(taken);
    if (frame_.size() == FRAME_HEADER + declared && !frame_complete(next)) return false;
  }
  return true;
}

bool HeaderGuard::frame_complete(const std::function<bool(std::string_view)>& next) {
  const uint8_t type = byte_at(frame_, 3);
  const uint8_t flags = byte_at(frame_, 4);
  const uint32_t stream = (uint32_t{byte_at(frame_, 5)} << 24 | uint32_t{byte_at(frame_, 6)} << 16 |
                           uint32_t{byte_at(frame_, 7)} << 8 | byte_at(frame_, 8)) &
                          0x7fffffff;
  const std::string_view payload = std::string_view(frame_).substr(FRAME_HEADER);
  size_t offset = 0;
  size_t padding = 0;
  std::string_view priority;
  if (type == FRAME_HEADERS) {
    // A pad length or priority fields that do not fit are judged below.
    if ((flags & FLAG_PADDED) != 0) {
      if (payload.empty()) {
        offset = 1;
      } else {
        padding = byte_at(payload, 0);
        offset = 1;
      }
    }
    if ((flags & FLAG_PRIORITY) != 0 && offset + PRIORITY_FIELDS <= payload.size()) {
      priority = payload.substr(offset, PRIORITY_FIELDS);
      offset += PRIORITY_FIELDS;
    } else if ((flags & FLAG_PRIORITY) != 0) {
      offset = payload.size() + 1;
    }
    // Fields that do not fit send the frame aside unchanged. PADDED with an empty payload gives
    // offset 1 > 0, and a pad length of 10 in an 8-byte payload gives 1 + 10 > 8.
    if (offset + padding > payload.size()) {
      aside_ = true;
      const std::string held = std::move(frame_);
      frame_.clear();
      return next(held);
    }
    // A HEADERS frame begins a block: the scanner starts afresh, and the counts and the report
    // flag are reset for its stream.
    in_block_ = true;
    block_stream_ = stream;
    last_request_stream_ = std::max(last_request_stream_, stream);
    block_continuations_ = 0;
    block_reported_ = false;
    state_ = Hpack::Start;
    strings_left_ = 0;
    pending_.clear();
    decoded_.clear();
  } else {
    // Past continuation_flood the feed returns false; past continuations the stream is reported
    // once, and the block is still scanned.
    if (++block_continuations_ > limits_.continuation_flood) return false;
    if (block_continuations_ > limits_.continuations && !block_reported_) {
      block_reported_ = true;
      reported_(block_stream_);
    }
  }
  const std::string_view fragment = payload.substr(offset, payload.size() - offset - padding);
  std::string out;
  out.reserve(fragment.size());
  scan(fragment, out);
  const bool ends = (flags & FLAG_END_HEADERS) != 0;
  if (ends) {
    // A block that ends inside a representation is the library's to refuse.
    out += pending_;
    pending_.clear();
    in_block_ = false;
  }
  bool passed = false;
  // Nothing was rewritten, so the frame goes on byte for byte, padding included.
  if (out == fragment) {
    passed = next(frame_);
  } else {
    // Padding was dropped, so PADDED is cleared, and the priority fields go in front of the new
    // fragment.
    passed = emit_block_frames(type, static_cast<uint8_t>(flags & ~FLAG_PADDED), stream, priority, out, next);
  }
  frame_.clear();
  return passed;
}

bool HeaderGuard::emit_block_frames(uint8_t type, uint8_t flags, uint32_t stream, std::string_view prefix,
                                    std::string_view fragment,
                                    const std::function<bool(std::string_view)>& next) {
  std::string payload = std::string(prefix) + std::string(fragment);
  const bool ends = (flags & FLAG_END_HEADERS) != 0;
  size_t at = 0;
  bool first = true;
  // At least one frame goes out, so an empty rewritten fragment still carries END_HEADERS.
  do {
    // A payload of 2 × MAX_FRAME + 1 bytes gives three frames: HEADERS, then two CONTINUATION. If
    // the block ends here, only the third has END_HEADERS.
    const size_t length = std::min(MAX_FRAME, payload.size() - at);
    const bool last = at + length == payload.size();
    uint8_t frame_flags = 0;
    uint8_t frame_type = FRAME_CONTINUATION;
    if (first && type == FRAME_HEADERS) {
      frame_type = FRAME_HEADERS;
      frame_flags = static_cast<uint8_t>(flags & (FLAG_END_STREAM | FLAG_PRIORITY));
    }
    if (last && ends) frame_flags |= FLAG_END_HEADERS;
    if (!next(frame_header(length, frame_type, frame_flags, stream) + payload.substr(at, length))) return false;
    at += length;
    first = false;
  } while (at < payload.size());
  return true;
}

void HeaderGuard::scan(std::string_view fragment, std::string& out) {
  const auto after_integer = [this] { state_ = strings_left_ > 0 ? Hpack::StringStart : Hpack::Start; };
  const auto next_string = [this] { state_ = --strings_left_ > 0 ? Hpack::StringStart : Hpack::Start; };
  const auto oversized = [&] {
    if (!block_reported_) {
      block_reported_ = true;
      reported_(block_stream_);
    }
    out += stand_in();
    pending_.clear();
    decoded_.clear();
    state_ = Hpack::Dropping;
  };
  const auto length_known = [&] {
    // A Huffman string whose coded length is past the limit, but within LONGEST_CODED_WITHIN, is
    // decoded to learn whether its text fits. A longer one is oversized outright.
    if (number_ > LIBRARY_STRING_LIMIT && huffman_ && number_ <= LONGEST_CODED_WITHIN) {
      decoder_ = {};
      decoded_.clear();
      left_ = number_;
      state_ = Hpack::Decoding;
      return;
    }
    if (number_ > LIBRARY_STRING_LIMIT) {
      oversized();
      left_ = number_;
      return;
    }
    out += pending_;
    pending_.clear();
    left_ = number_;
    if (left_ == 0) {
      next_string();
    } else {
      state_ = Hpack::StringBody;
    }
  };
  for (size_t i = 0; i < fragment.size();) {
    const uint8_t b = byte_at(fragment, i);
    switch (state_) {
      // The first byte's pattern tells the representation. Indexed (1xxxxxxx) and table size
      // update (001xxxxx) carry no strings. The others carry a value, plus a name when their index
      // is 0, so 0x40 means two strings and 0x44 means one.
      case Hpack::Start: {
        int prefix = 4;
        if ((b & 0x80) != 0) {
          prefix = 7;
          strings_left_ = 0;
        } else if ((b & 0xc0) == 0x40) {
          prefix = 6;
          strings_left_ = (b & 0x3f) == 0 ? 2 : 1;
        } else if ((b & 0xe0) == 0x20) {
          prefix = 5;
          strings_left_ = 0;
        } else {
          strings_left_ = (b & 0x0f) == 0 ? 2 : 1;
        }
        out += static_cast<char>(b);
        ++i;
        const uint8_t mask = static_cast<uint8_t>((1u << prefix) - 1);
        // An all-ones prefix means the integer goes on in bytes with the top bit set, up to the
        // first byte without it.
        if ((b & mask) == mask) {
          state_ = Hpack::Integer;
        } else {
          after_integer();
        }
        break;
      }
      case Hpack::Integer:
        out += static_cast<char>(b);
        ++i;
        if ((b & 0x80) == 0) after_integer();
        break;
      case Hpack::StringStart:
        // Length bytes wait in pending_ until the length is known, so an oversized string's prefix
        // is never passed on.
        pending_.assign(1, static_cast<char>(b));
        ++i;
        huffman_ = (b & 0x80) != 0;
        number_ = b & 0x7f;
        shift_ = 0;
        if (number_ == 0x7f) {
          state_ = Hpack::StringLength;
        } else {
          length_known();
        }
        break;
      case Hpack::StringLength:
        pending_ += static_cast<char>(b);
        ++i;
        // A length past 64 bits is past any limit.
        if (shift_ > 56) {
          number_ = UINT64_MAX;
        } else {
          number_ += uint64_t{b & 0x7fu} << shift_;
          shift_ += 7;
        }
        if ((b & 0x80) == 0) length_known();
        break;
      case Hpack::StringBody: {
        const size_t taken = static_cast<size_t>(std::min<uint64_t>(left_, fragment.size() - i));
        out.append(fragment.substr(i, taken));
        i += taken;
        left_ -= taken;
        if (left_ == 0) next_string();
        break;
      }
      case Hpack::Dropping: {
        const size_t taken = static_cast<size_t>(std::min<uint64_t>(left_, fragment.size() - i));
        i += taken;
        left_ -= taken;
        if (left_ == 0) next_string();
        break;
      }
      case Hpack::Decoding: {
        const size_t taken = static_cast<size_t>(std::min<uint64_t>(left_, fragment.size() - i));
        const bool valid = decoder_.feed(fragment.substr(i, taken), decoded_);
        i += taken;
        left_ -= taken;
        // A code the decoder rejects, or one cut short, becomes INVALID_CODE, and the rest of the
        // string is dropped.
        if (!valid || (left_ == 0 && !decoder_.complete())) {
          out += INVALID_CODE;
          pending_.clear();
          decoded_.clear();
          state_ = Hpack::Dropping;
        } else if (decoded_.size() > LIBRARY_STRING_LIMIT) {
          oversized();
        } else if (left_ == 0) {
          out += plain_string(decoded_);
          pending_.clear();
          decoded_.clear();
        }
        if (left_ == 0) next_string();
        break;
      }
    }
  }
}

}  // namespace corvane::grpc_server::transport
