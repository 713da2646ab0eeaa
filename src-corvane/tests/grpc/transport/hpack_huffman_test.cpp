// HPACK's Huffman code against the HTTP/2 library's own decoder and encoder:
// every byte's code, and which strings may end where.
#include <gtest/gtest.h>

#include <nghttp2/nghttp2.h>

#include <algorithm>
#include <optional>
#include <random>
#include <string>

#include "grpc/transport/hpack_huffman.hpp"
#include "support/raw_http2.hpp"

namespace corvane::grpc_server::transport {
namespace {

namespace h2 = corvane::testing::http2;

// The value of a one-field block whose value is the Huffman-coded `coded`,
// as the library decodes it; nullopt when it refuses it.
std::optional<std::string> library_decodes(const std::string& coded) {
  std::string block = std::string(1, '\0') + std::string(1, '\x01') + "x";
  std::string length;
  size_t value = coded.size();
  if (value < 127) {
    length = std::string(1, static_cast<char>(0x80 | value));
  } else {
    length = std::string(1, '\xff');
    for (value -= 127; value >= 128; value >>= 7) length += static_cast<char>(0x80 | (value & 0x7f));
    length += static_cast<char>(value);
  }
  block += length + coded;
  nghttp2_hd_inflater* inflater = nullptr;
  nghttp2_hd_inflate_new(&inflater);
  std::optional<std::string> decoded;
  nghttp2_nv field;
  int flags = 0;
  const ssize_t read = nghttp2_hd_inflate_hd2(inflater, &field, &flags, reinterpret_cast<const uint8_t*>(block.data()),
                                              block.size(), 1);
  if (read >= 0 && (flags & NGHTTP2_HD_INFLATE_EMIT) != 0) {
    decoded = std::string(reinterpret_cast<char*>(field.value), field.valuelen);
  }
  nghttp2_hd_inflate_del(inflater);
  return decoded;
}

// Our decoder's reading of `coded`, fed in pieces of `piece` bytes.
std::optional<std::string> we_decode(const std::string& coded, size_t piece) {
  hpack_huffman::Decoder decoder;
  std::string out;
  for (size_t at = 0; at < coded.size(); at += piece) {
    if (!decoder.feed(std::string_view(coded).substr(at, piece), out)) return std::nullopt;
  }
  if (!decoder.complete()) return std::nullopt;
  return out;
}

TEST(HpackHuffman, EveryByteDecodesAsTheLibraryDecodesIt) {
  std::string every;
  for (int round = 0; round < 3; ++round) {
    for (int byte = 0; byte < 256; ++byte) every += static_cast<char>(byte);
  }
  std::shuffle(every.begin(), every.end(), std::mt19937(105));
  const std::string coded = h2::huffman(every);
  EXPECT_EQ(library_decodes(coded), every);
  for (size_t piece : {size_t{1}, size_t{3}, coded.size()}) EXPECT_EQ(we_decode(coded, piece), every) << piece;

  // What the library's own encoder writes: it codes a string when that
  // saves bytes.
  const std::string text = "content-type: application/grpc; grpc-timeout=100m /corvane.EnvManager/HealthCheck";
  nghttp2_hd_deflater* deflater = nullptr;
  nghttp2_hd_deflate_new(&deflater, 4096);
  std::string name = "x-text";
  nghttp2_nv field{reinterpret_cast<uint8_t*>(name.data()), reinterpret_cast<uint8_t*>(const_cast<char*>(text.data())),
                   name.size(), text.size(), NGHTTP2_NV_FLAG_NO_INDEX};
  uint8_t block[256];
  const ssize_t written = nghttp2_hd_deflate_hd(deflater, block, sizeof block, &field, 1);
  nghttp2_hd_deflate_del(deflater);
  ASSERT_GT(written, 0);
  // A literal never indexed with a new name: the name's string, then the value's.
  const size_t value_at = 2 + (block[1] & 0x7f);
  ASSERT_NE(block[value_at] & 0x80, 0) << "the library coded the value";
  const std::string value(reinterpret_cast<char*>(block) + value_at + 1, block[value_at] & 0x7f);
  EXPECT_EQ(we_decode(value, 1), text);
}

TEST(HpackHuffman, AStringEndsOnlyWhereTheLibraryLetsItEnd) {
  const hpack_huffman::Code eos = hpack_huffman::code_of(hpack_huffman::EOS);
  EXPECT_EQ(eos.length, 30u);
  EXPECT_EQ(eos.bits, 0x3fffffffu);
  const std::string a = h2::huffman("a");  // 5 bits, then 3 of padding
  const struct {
    const char* name;
    std::string coded;
    bool valid;
  } cases[] = {
      {"empty", "", true},
      {"padded with ones", a, true},
      {"a whole byte of padding", a + "\xff", false},
      {"padding with a zero", std::string(1, static_cast<char>(a[0] & 0xfe)), false},
      {"the end-of-string symbol", "\xff\xff\xff\xff", false},
      {"the end-of-string symbol after a byte", a.substr(0, 1) + "\xff\xff\xff\xff", false},
      {"a code cut short", h2::huffman("\\").substr(0, 2), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(library_decodes(c.coded).has_value(), c.valid) << c.name;
    EXPECT_EQ(we_decode(c.coded, 1).has_value(), c.valid) << c.name;
  }
}

}  // namespace
}  // namespace corvane::grpc_server::transport
