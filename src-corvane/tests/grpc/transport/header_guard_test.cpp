// The pass in front of nghttp2 that keeps an oversized header on its own
// stream: what it lets through unchanged, and what the library then decodes
// of what it changed.
#include <gtest/gtest.h>

#include <nghttp2/nghttp2.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "grpc/transport/header_guard.hpp"
#include "grpc/transport/http2_session.hpp"
#include "support/raw_http2.hpp"

namespace corvane::grpc_server::transport {
namespace {

namespace h2 = corvane::testing::http2;
using Fields = std::vector<std::pair<std::string, std::string>>;

constexpr uint8_t PADDED = 0x8;
constexpr uint8_t PRIORITY = 0x20;

struct Passed {
  bool ok = true;
  std::string bytes;
  std::vector<int32_t> reported;
};

// `frames` fed to a guard with the server's limits in pieces of `piece`
// bytes, after the preface.
Passed pass(const std::string& frames, size_t piece = 7) {
  Passed passed;
  HeaderGuard guard({MAX_CONTINUATIONS, CONTINUATION_FLOOD}, [&](int32_t stream) { passed.reported.push_back(stream); });
  const std::string bytes = std::string(h2::CLIENT_PREFACE) + frames;
  for (size_t at = 0; at < bytes.size() && passed.ok; at += piece) {
    passed.ok = guard.feed(std::string_view(bytes).substr(at, piece), [&](std::string_view out) {
      passed.bytes.append(out);
      return true;
    });
  }
  passed.bytes.erase(0, h2::CLIENT_PREFACE.size());
  return passed;
}

// The header blocks in `frames`, each put together from its frames.
std::vector<std::string> blocks_of(const std::string& frames) {
  std::vector<std::string> blocks;
  for (size_t at = 0; at + 9 <= frames.size();) {
    const size_t length = size_t{static_cast<uint8_t>(frames[at])} << 16 |
                          size_t{static_cast<uint8_t>(frames[at + 1])} << 8 | static_cast<uint8_t>(frames[at + 2]);
    const uint8_t type = static_cast<uint8_t>(frames[at + 3]);
    const uint8_t flags = static_cast<uint8_t>(frames[at + 4]);
    std::string_view payload = std::string_view(frames).substr(at + 9, length);
    if (type == h2::HEADERS) {
      size_t padding = 0;
      if ((flags & PADDED) != 0) {
        padding = static_cast<uint8_t>(payload[0]);
        payload.remove_prefix(1);
      }
      if ((flags & PRIORITY) != 0) payload.remove_prefix(5);
      payload.remove_suffix(padding);
      blocks.emplace_back(payload);
    } else if (type == h2::CONTINUATION) {
      blocks.back().append(payload);
    }
    at += 9 + length;
  }
  return blocks;
}

using Decoder = h2::HeaderDecoder;

// A block as HEADERS and CONTINUATION frames of `chunk` bytes.
std::string framed(uint32_t stream, const std::string& block, size_t chunk, uint8_t first_flags = 0) {
  std::string frames;
  for (size_t at = 0; at == 0 || at < block.size(); at += chunk) {
    const bool last = at + chunk >= block.size();
    const uint8_t flags = static_cast<uint8_t>((last ? h2::END_HEADERS : 0) | (at == 0 ? first_flags : 0));
    frames += h2::frame(at == 0 ? h2::HEADERS : h2::CONTINUATION, flags, stream, block.substr(at, chunk));
  }
  return frames;
}

constexpr size_t STATIC_ENTRIES = 61;

TEST(HeaderGuard, BlocksWithinTheLibrarysLimitPassAsTheyCame) {
  const std::string value(300, 'v');
  const std::string padded_with_priority =
      h2::frame(h2::HEADERS, h2::END_HEADERS | PADDED | PRIORITY, 1,
                std::string(1, '\x03') + std::string(5, '\0') + h2::header_block({{"a", "b"}}) + "pad");
  const struct {
    const char* name;
    std::string frames;
  } cases[] = {
      {"one frame", framed(1, h2::header_block({{"a", "b"}}), 16384)},
      {"padding and priority", padded_with_priority},
      {"CONTINUATION frames, a string's length inside one",
       framed(3, h2::header_block({{"x", value}, {"y", value}}), 200)},
      {"strings at the library's limit", framed(5, h2::header_block({{"x", std::string(65536, 'z')}}), 16384)},
      {"other frames between blocks",
       framed(1, h2::header_block({{"a", "b"}}), 16384) + h2::frame(h2::DATA, h2::END_STREAM, 1, "0123456789") +
           h2::frame(h2::PING, 0, 0, "12345678") + h2::settings({{4, 100}})},
  };
  for (const auto& c : cases) {
    for (size_t piece : {size_t{1}, size_t{7}, size_t{100000}}) {
      const Passed passed = pass(c.frames, piece);
      EXPECT_TRUE(passed.ok) << c.name;
      EXPECT_EQ(passed.bytes, c.frames) << c.name << ", in pieces of " << piece;
      EXPECT_TRUE(passed.reported.empty()) << c.name;
    }
  }
}

TEST(HeaderGuard, AStringLengthAcrossTwoFramesMovesTheFrameBoundaryOnly) {
  const Fields fields = {{"x", std::string(300, 'v')}, {"y", "w"}};
  const std::string block = h2::header_block(fields);
  // The value's length takes two bytes, at 3 and 4: the first frame ends between them.
  const Passed passed = pass(h2::frame(h2::HEADERS, 0, 1, block.substr(0, 4)) +
                             h2::frame(h2::CONTINUATION, h2::END_HEADERS, 1, block.substr(4)));
  ASSERT_TRUE(passed.ok);
  EXPECT_TRUE(passed.reported.empty());
  const auto blocks = blocks_of(passed.bytes);
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0], block);
}

TEST(HeaderGuard, AStringOverTheLibrarysLimitIsReplacedAndItsStreamReported) {
  const std::string huge(100 * 1024, 'h');
  const struct {
    const char* name;
    std::string block;
    Fields decoded;
    size_t table_entries;
  } cases[] = {
      {"a value, not indexed", h2::header_block({{"a", "1"}, {"x-big", huge}, {"b", "2"}}),
       {{"a", "1"}, {"x-big", std::string(HeaderGuard::STAND_IN_LENGTH, 'a')}, {"b", "2"}}, 0},
      // The original entry is too large for the table and empties it; so
      // does the one standing in for it.
      {"a value, indexed after an indexed field",
       h2::header_block({{"keep", "1"}}, true) + h2::header_block({{"x-big", huge}}, true),
       {{"keep", "1"}, {"x-big", std::string(HeaderGuard::STAND_IN_LENGTH, 'a')}}, 0},
      {"a name and its value", h2::header_block({{huge, huge}}),
       {{std::string(HeaderGuard::STAND_IN_LENGTH, 'a'), std::string(HeaderGuard::STAND_IN_LENGTH, 'a')}}, 0},
  };
  for (const auto& c : cases) {
    for (size_t chunk : {size_t{16384}, size_t{5000}}) {
      const Passed passed = pass(framed(7, c.block, chunk, h2::END_STREAM) +
                                 framed(9, h2::header_block({{"next", "call"}}), 16384));
      ASSERT_TRUE(passed.ok) << c.name;
      EXPECT_EQ(passed.reported, std::vector<int32_t>{7}) << c.name;
      const auto blocks = blocks_of(passed.bytes);
      ASSERT_EQ(blocks.size(), 2u) << c.name;
      Decoder decoder;
      EXPECT_EQ(decoder.decode(blocks[0]), c.decoded) << c.name;
      EXPECT_EQ(decoder.table_entries(), STATIC_ENTRIES + c.table_entries) << c.name;
      // The next block on the connection decodes as the peer meant it.
      EXPECT_EQ(decoder.decode(blocks[1]), (Fields{{"next", "call"}})) << c.name;
      // No frame the library would refuse for its size, and the stream's
      // END_STREAM stays on its HEADERS.
      EXPECT_EQ(static_cast<uint8_t>(passed.bytes[3]), h2::HEADERS) << c.name;
      EXPECT_EQ(static_cast<uint8_t>(passed.bytes[4]) & h2::END_STREAM, h2::END_STREAM) << c.name;
      for (size_t at = 0; at < passed.bytes.size();) {
        const size_t length = size_t{static_cast<uint8_t>(passed.bytes[at])} << 16 |
                              size_t{static_cast<uint8_t>(passed.bytes[at + 1])} << 8 |
                              static_cast<uint8_t>(passed.bytes[at + 2]);
        EXPECT_LE(length, 16384u) << c.name;
        at += 9 + length;
      }
    }
  }
}

TEST(HeaderGuard, AHuffmanCodedStringIsJudgedByTheTextItDecodesTo) {
  // A backslash takes 19 bits: 30,000 of them take 71,250 bytes coded.
  const std::string slashes(30'000, '\\');
  ASSERT_GT(h2::huffman(slashes).size(), HeaderGuard::LIBRARY_STRING_LIMIT);
  const std::string stand_in(HeaderGuard::STAND_IN_LENGTH, 'a');
  std::string high_bytes;
  for (int i = 0; i < 60'000; ++i) high_bytes += static_cast<char>(0x80 + i % 128);
  const struct {
    const char* name;
    std::string block;
    // What the library decodes; nullopt when it must refuse the block.
    std::optional<Fields> decoded;
    bool reported;
    size_t table_entries;
    // Over the frames a block may take, in frames of 5,000 bytes.
    bool long_block = false;
  } cases[] = {
      {"a value", h2::header_block({{"a", "1"}, {"x-big", slashes}, {"b", "2"}}, false, true),
       Fields{{"a", "1"}, {"x-big", slashes}, {"b", "2"}}, false, 0},
      {"bytes above 0x7f", h2::header_block({{"x-big", high_bytes}}, false, true), Fields{{"x-big", high_bytes}}, false,
       0, true},
      {"a name", h2::header_block({{slashes.substr(0, 28'000), "v"}}, false, true),
       Fields{{slashes.substr(0, 28'000), "v"}}, false, 0},
      // Too large for the table, it empties it, as the original would.
      {"a value indexed after an indexed field",
       h2::header_block({{"keep", "1"}}, true, true) + h2::header_block({{"x-big", slashes}}, true, true),
       Fields{{"keep", "1"}, {"x-big", slashes}}, false, 0},
      {"a small one indexed after it", h2::header_block({{"x-big", slashes}, {"keep", "1"}}, true, true),
       Fields{{"x-big", slashes}, {"keep", "1"}}, false, 1},
      {"a value whose text is over the library's limit",
       h2::header_block({{"a", "1"}, {"x-big", std::string(70'000, '\\')}}, false, true),
       Fields{{"a", "1"}, {"x-big", stand_in}}, true, 0},
      {"a value too long on the wire for any text within the limit",
       h2::header_block({{"x-big", std::string(70'000, '\x01')}}, false, true), Fields{{"x-big", stand_in}}, true, 0},
      // Invalid codes stay invalid.
      {"a value holding the end-of-string symbol",
       [&] {
         std::string block = h2::header_block({{"x-big", slashes}}, false, true);
         return block.replace(block.size() - 1000, 4, "\xff\xff\xff\xff");
       }(),
       std::nullopt, false, 0},
      {"a value whose padding is a whole byte", h2::header_block({{"a", slashes}}, false, true) + "\xff", std::nullopt,
       false, 0},
  };
  for (const auto& c : cases) {
    for (size_t chunk : {size_t{16384}, size_t{5000}}) {
      for (size_t piece : {size_t{7}, size_t{100000}}) {
        const std::string label = std::string(c.name) + ", frames of " + std::to_string(chunk) + ", pieces of " +
                                  std::to_string(piece);
        const Passed passed = pass(framed(7, c.block, chunk) + framed(9, h2::header_block({{"next", "call"}}), 16384),
                                   piece);
        ASSERT_TRUE(passed.ok) << label;
        const bool reported = c.reported || (c.long_block && chunk < 16384);
        EXPECT_EQ(passed.reported, reported ? std::vector<int32_t>{7} : std::vector<int32_t>{}) << label;
        const auto blocks = blocks_of(passed.bytes);
        ASSERT_EQ(blocks.size(), 2u) << label;
        Decoder decoder;
        EXPECT_EQ(decoder.decode(blocks[0]), c.decoded) << label;
        if (!c.decoded) continue;
        EXPECT_EQ(decoder.table_entries(), STATIC_ENTRIES + c.table_entries) << label;
        EXPECT_EQ(decoder.decode(blocks[1]), (Fields{{"next", "call"}})) << label;
      }
    }
  }
}

TEST(HeaderGuard, ABlockInTooManyFramesIsReportedAndAFloodFails) {
  const std::string block = h2::header_block({{"a", std::string(100, 'b')}});
  static_assert(MAX_CONTINUATIONS < 20 && CONTINUATION_FLOOD < 100);
  const Passed many = pass(framed(1, block, 5));
  EXPECT_TRUE(many.ok);
  EXPECT_EQ(many.reported, std::vector<int32_t>{1});
  EXPECT_EQ(many.bytes, framed(1, block, 5));
  const Passed flood = pass(framed(1, h2::header_block({{"a", std::string(1000, 'b')}}), 10));
  EXPECT_FALSE(flood.ok);
}

TEST(HeaderGuard, StepsAsideForFramesOnlyTheLibraryCanJudge) {
  const std::string huge_block = framed(5, h2::header_block({{"x", std::string(70000, 'h')}}), 16384);
  const struct {
    const char* name;
    std::string frames;
  } cases[] = {
      {"a frame larger than allowed", h2::frame(h2::HEADERS, h2::END_HEADERS, 1, std::string(20000, '\0'))},
      {"a CONTINUATION that continues nothing", h2::frame(h2::CONTINUATION, h2::END_HEADERS, 1, "x")},
      {"a block interrupted", h2::frame(h2::HEADERS, 0, 1, "") + h2::frame(h2::PING, 0, 0, "12345678")},
      {"padding longer than the frame", h2::frame(h2::HEADERS, h2::END_HEADERS | PADDED, 1, "\x09zz")},
  };
  for (const auto& c : cases) {
    // What follows passes untouched too, oversized or not.
    const Passed passed = pass(c.frames + huge_block);
    EXPECT_TRUE(passed.ok) << c.name;
    EXPECT_EQ(passed.bytes, c.frames + huge_block) << c.name;
    EXPECT_TRUE(passed.reported.empty()) << c.name;
  }
}

}  // namespace
}  // namespace corvane::grpc_server::transport
