#pragma once
// A pass over the bytes a peer sends, in front of nghttp2, that keeps an
// oversized request header on its own stream. The library ends the whole
// connection (COMPRESSION_ERROR) at a header string longer than 64 KiB, and
// every call on the connection with it; a client that learns the server's
// header limit only from its SETTINGS may well send one. So each such string
// is replaced, as it arrives, by one of 4097 bytes, which has the same
// effect on the header table (an entry larger than the table empties it, as
// the original would have), and its stream is reported, to be refused. It
// also counts each header block's CONTINUATION frames.
//
// Everything else passes unchanged: frames other than HEADERS and
// CONTINUATION stream through, and a header block whose strings are all
// within the library's limit leaves with its bytes as they came (only the
// frame boundaries may move, when a string's length straddles two frames).
// Once the bytes stop making sense as HTTP/2 the pass steps aside for good
// and lets the library judge them.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace corvane::grpc_server::transport {

class HeaderGuard {
 public:
  // Longest header string the library decodes.
  static constexpr size_t LIBRARY_STRING_LIMIT = 65536;
  // What an oversized string is replaced by: longer than any header table
  // this server allows (4096 bytes).
  static constexpr size_t STAND_IN_LENGTH = 4097;

  struct Limits {
    // A block in more CONTINUATION frames than this is reported.
    size_t continuations;
    // Beyond this many the pass fails: the connection must end.
    size_t continuation_flood;
  };

  // `reported` learns each stream whose request header block was altered or
  // took too many frames; it is called before the block's end is passed on.
  HeaderGuard(Limits limits, std::function<void(int32_t stream)> reported)
      : limits_(limits), reported_(std::move(reported)) {}

  // Passes `bytes` on to `next` in one or more pieces; false when `next`
  // failed or a block was a flood.
  bool feed(std::string_view bytes, const std::function<bool(std::string_view)>& next);

 private:
  static constexpr size_t FRAME_HEADER = 9;
  static constexpr size_t PREFACE = 24;
  static constexpr size_t MAX_FRAME = 16384;

  enum class Hpack {
    // At the start of a field representation.
    Start,
    // In the integer of an index or a table size.
    Integer,
    // At the first byte of a string's length.
    StringStart,
    // In the continuation bytes of a string's length.
    StringLength,
    // In a string's bytes, passed on.
    StringBody,
    // In an oversized string's bytes, dropped.
    Dropping,
  };

  bool frame_complete(const std::function<bool(std::string_view)>& next);
  // Reads one header block fragment into `out`.
  void scan(std::string_view fragment, std::string& out);
  bool emit_block_frames(uint8_t type, uint8_t flags, uint32_t stream, std::string_view prefix,
                         std::string_view fragment, const std::function<bool(std::string_view)>& next);

  const Limits limits_;
  const std::function<void(int32_t)> reported_;
  bool aside_ = false;
  size_t preface_left_ = PREFACE;
  // The frame being read: its header, then for header frames its payload.
  std::string frame_;
  size_t passing_ = 0;  // payload bytes of a frame streamed through
  // The block under way.
  bool in_block_ = false;
  uint32_t block_stream_ = 0;
  size_t block_continuations_ = 0;
  bool block_reported_ = false;
  // Where the scan is inside the block.
  Hpack state_ = Hpack::Start;
  // Strings still to come in the current representation (name, value).
  int strings_left_ = 0;
  uint64_t number_ = 0;
  int shift_ = 0;
  uint64_t left_ = 0;
  // The length bytes of a string, held until its length is known.
  std::string pending_;
};

}  // namespace corvane::grpc_server::transport
