/*
 * Pins down the text helpers: quote's escapes, lossy UTF-8 decoding checked against is_valid_utf8,
 * and clip's byte cap that never splits a character.
 */
#include "util/text.hpp"

#include <gtest/gtest.h>

namespace corvane::text {
namespace {

TEST(Quoted, EscapesAsSpecified) {
  const struct {
    std::string_view input;
    std::string_view expected;
  } cases[] = {
      {"", R"("")"},
      {"plain", R"("plain")"},
      {"a\"b", R"("a\"b")"},
      {"back\\slash", R"("back\\slash")"},
      {std::string_view("nul\0x", 5), R"("nul\0x")"},
      {"t\tr\rn\n", R"("t\tr\rn\n")"},
      {"\x1b[0m", R"("\u{1b}[0m")"},
      {"\x7f", R"("\u{7f}")"},
      {"caf\xc3\xa9 \xe2\x9c\x93", "\"caf\xc3\xa9 \xe2\x9c\x93\""},
      {"zero\xe2\x80\x8bwidth", R"("zero\u{200b}width")"},
      {"bad\xff", "\"bad\xef\xbf\xbd\""},
  };
  for (const auto& c : cases) EXPECT_EQ(quote(c.input), c.expected) << c.input;
}

TEST(Quoted, QuotingAQuotedTextEscapesAgain) {
  // Quoting is not idempotent: the second pass escapes the quotes and backslash that the first
  // pass added.
  EXPECT_EQ(quote(quote("a\"b")), R"("\"a\\\"b\"")");
}

// A truncated sequence yields one replacement per maximal valid prefix, while overlong, surrogate
// and out-of-range forms yield one per byte, since no prefix of them is valid.
TEST(Utf8, LossyDecodingReplacesEachMaximalSubpart) {
  const std::string r = "\xef\xbf\xbd";
  const struct {
    std::string_view input;
    std::string expected;
    bool valid;
  } cases[] = {
      {"ascii", "ascii", true},
      {"\xc3\xa9", "\xc3\xa9", true},
      {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80", true},
      {"\xff", r, false},
      {"a\x80" "b", "a" + r + "b", false},
      {"\xe2\x82", r, false},                  // truncated 3-byte sequence: one U+FFFD
      {"\xe2\x82x", r + "x", false},
      {"\xc0\xaf", r + r, false},              // overlong form
      {"\xed\xa0\x80", r + r + r, false},      // surrogate
      {"\xf4\x90\x80\x80", r + r + r + r, false},  // above U+10FFFF
  };
  for (const auto& c : cases) {
    EXPECT_EQ(from_utf8_lossy(c.input), c.expected) << c.input;
    EXPECT_EQ(is_valid_utf8(c.input), c.valid) << c.input;
  }
}

TEST(Clip, KeepsShortInputsAndCutsLongOnesAtACharacterBoundary) {
  const std::string euro = "\xe2\x82\xac";  // three bytes
  std::string euros;
  for (int i = 0; i < 400; ++i) euros += euro;  // 1,200 bytes; 1,024 falls inside the 342nd
  const struct {
    std::string input;
    std::string expected;
  } cases[] = {
      {"", ""},
      {"short name", "short name"},
      {std::string(1024, 'n'), std::string(1024, 'n')},
      {std::string(1025, 'n'), std::string(1024, 'n') + "..."},
      {std::string(20000, 'n'), std::string(1024, 'n') + "..."},
      {euros, euros.substr(0, 341 * 3) + "..."},
  };
  // Up to 1,024 bytes pass unchanged; longer input is cut and gets "..." appended. For the euros,
  // 341 whole characters make 1,023 bytes, so the cut backs off there instead of splitting the
  // 342nd.
  for (const auto& c : cases) EXPECT_EQ(clip(c.input), c.expected) << c.input.size();
  EXPECT_TRUE(is_valid_utf8(clip(euros)));
}

}  // namespace
}  // namespace corvane::text
