#pragma once
// A pass over the bytes a peer sends, in front of nghttp2, that keeps an
// oversized request header on its own stream. The library ends the whole
// connection (COMPRESSION_ERROR) at a header string longer than 64 KiB on
// the wire, and every call on the connection with it; a client that learns
// the server's header limit only from its SETTINGS may well send one. So
// each such string is replaced, as it arrives, by one of 4097 bytes, which
// has the same effect on the header table (an entry larger than the table
// empties it, as the original would have), and its stream is reported, to
// be refused. It also counts each header block's CONTINUATION frames.
//
// A string is judged by the text it decodes to, not by its coded length: a
// Huffman-coded string over the library's limit whose text is within it
// (punctuation and bytes above 0x7f take up to 30 bits each) is decoded here
// and passed on as that plain text, which leaves the header table as the
// original would. One that does not decode (it holds the end-of-string
// symbol, or its padding is wrong) is passed on as a short string that does
// not decode either, for the library to refuse.
//
// It also holds back a peer's reset of a stream it never began (RST_STREAM
// on an idle stream), once the peer has begun a request: gRPC's clients
// number a call's stream before its headers go out, and reset that number
// when the call is cancelled before then (a deadline already past, a caller
// gone). HTTP/2 makes that an error of the whole connection, which would end
// every call under way on it; the reset of a stream that never began ends
// nothing, so nothing is lost by passing over it. On a connection that has
// begun no request it passes, for the library to judge as HTTP/2 does.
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

#include "grpc/transport/hpack_huffman.hpp"

namespace corvane::grpc_server::transport {

class HeaderGuard {
 public:
  // Longest header string the library decodes.
  static constexpr size_t LIBRARY_STRING_LIMIT = 65536;
  // What an oversized string is replaced by: longer than any header table
  // this server allows (4096 bytes).
  static constexpr size_t STAND_IN_LENGTH = 4097;
  // The longest Huffman-coded string whose text may be within the library's
  // limit, at 30 bits a byte; anything longer is oversized undecoded.
  static constexpr size_t LONGEST_CODED_WITHIN = (30 * LIBRARY_STRING_LIMIT + 7) / 8;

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
    // In a Huffman-coded string's bytes, over the library's limit: decoded
    // and held until its end.
    Decoding,
  };

  bool frame_complete(const std::function<bool(std::string_view)>& next);
  // Reads one header block fragment into `out`.
  void scan(std::string_view fragment, std::string& out);
  bool emit_block_frames(uint8_t type, uint8_t flags, uint32_t stream, std::string_view prefix,
                         std::string_view fragment, const std::function<bool(std::string_view)>& next);

  const Limits limits_;
  // The highest stream a request header block began on.
  uint32_t last_request_stream_ = 0;
  // Payload bytes of a frame held back, still to come.
  size_t skipping_ = 0;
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
  // The length bytes of a string, held until its length is known (and for a
  // string being decoded, until its end).
  std::string pending_;
  // The string under way is Huffman-coded.
  bool huffman_ = false;
  hpack_huffman::Decoder decoder_;
  std::string decoded_;
};

}  // namespace corvane::grpc_server::transport
