#pragma once
// Text helpers shared by every module: the quoted (debug) form of a text and
// UTF-8 checks and lossy decoding of bytes from outside.

#include <cstddef>
#include <string>
#include <string_view>

namespace corvane::text {

// The most of an outside text (a name, id or path from a request) that an
// error message repeats.
inline constexpr size_t QUOTED_INPUT_LIMIT = 1024;
inline constexpr std::string_view CLIPPED_MARK = "...";

// `input` as an error message repeats it: unchanged up to `limit` bytes;
// longer, its first bytes up to the last character boundary within the limit,
// followed by "...". A gRPC status travels in a header that clients cap at a
// few kilobytes, so a message that repeated a huge input whole would never
// reach the caller.
std::string clip(std::string_view input, size_t limit = QUOTED_INPUT_LIMIT);

// The text between double quotes with \\, \", \0, \t, \r and \n escaped and
// other non-printable characters written as \u{<hex>}. Bytes that are not
// UTF-8 are treated as U+FFFD.
std::string quote(std::string_view text);

// True when the bytes are well-formed UTF-8 (no overlongs, no surrogates,
// nothing above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// Decodes the bytes as UTF-8, replacing each maximal invalid subpart with
// U+FFFD (the same substitution the Unicode standard recommends).
std::string from_utf8_lossy(std::string_view bytes);

// Appends the UTF-8 encoding of a code point.
void append_utf8(std::string& out, char32_t code_point);

}  // namespace corvane::text
