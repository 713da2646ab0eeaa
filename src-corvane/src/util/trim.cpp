#include "util/trim.hpp"

#include <cstdint>

namespace corvane::text {

namespace {

bool is_white_space(char32_t c) {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// The code point of the well-formed sequence at `text[i]` and its length, or
// length 0 for a byte that does not start one.
std::pair<char32_t, size_t> decode_at(std::string_view text, size_t i) {
  const auto b = [&](size_t k) { return static_cast<uint8_t>(text[k]); };
  const uint8_t lead = b(i);
  if (lead < 0x80) return {lead, 1};
  size_t len = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
  if (len == 0 || i + len > text.size()) return {0, 0};
  char32_t c = lead & (0x7F >> len);
  for (size_t k = 1; k < len; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return {0, 0};
    c = (c << 6) | (b(i + k) & 0x3F);
  }
  return {c, len};
}

// Start of the code point that ends just before `end`, or `end` itself when
// the bytes there are not a well-formed sequence.
size_t start_before(std::string_view text, size_t end) {
  size_t start = end;
  for (int k = 0; k < 4 && start > 0; ++k) {
    --start;
    if ((static_cast<uint8_t>(text[start]) & 0xC0) != 0x80) break;
  }
  auto [c, len] = decode_at(text, start);
  (void)c;
  return len != 0 && start + len == end ? start : end;
}

}  // namespace

std::string_view trim_unicode(std::string_view text) {
  size_t begin = 0;
  while (begin < text.size()) {
    auto [c, len] = decode_at(text, begin);
    if (len == 0 || !is_white_space(c)) break;
    begin += len;
  }
  size_t end = text.size();
  while (end > begin) {
    const size_t start = start_before(text, end);
    if (start == end) break;
    auto [c, len] = decode_at(text, start);
    (void)len;
    if (!is_white_space(c)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

}  // namespace corvane::text
