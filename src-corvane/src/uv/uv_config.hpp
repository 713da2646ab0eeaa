#pragma once
// uv's settings file (KEY=VALUE lines, UTF-8 or UTF-16), whose settings reach
// every uv command the backend builds.

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::uv {

// The most of the settings file that is read: a few KEY=VALUE lines. A
// longer file is a failed read, as is anything that is no regular file.
inline constexpr size_t kMaxUvConfigBytes = 64 * 1024;

// The settings file's map, read on the first call of the process and kept
// (empty when HOME is unset or the file is missing or unreadable).
std::map<std::string, std::string> load_uv_config_file();
// The settings file's map, read now (what load_uv_config_file keeps).
std::map<std::string, std::string> read_uv_config_file();

// The file's text: UTF-8 as is, else UTF-16 (LE or BE after a mark, LE
// without one). None, with a warning logged, when it is neither.
std::optional<std::string> decode_uv_config_bytes(std::string_view bytes, std::string_view path);
// KEY=VALUE lines: trimmed, "#" comments and blank lines skipped, a line
// without "=" warned about with its 1-based number, the last of a key wins.
std::map<std::string, std::string> parse_uv_config_text(std::string_view text);

// 16-bit units: after the byte-order mark (LE / BE), or the whole input read
// as little-endian. A last odd byte is ignored.
std::vector<char16_t> decode_utf16_le(std::string_view bytes);
std::vector<char16_t> decode_utf16_be(std::string_view bytes);
std::vector<char16_t> decode_utf16_le_unmarked(std::string_view bytes);
// UTF-8 text of UTF-16 units; none for an unpaired surrogate.
std::optional<std::string> utf16_to_utf8(const std::vector<char16_t>& units);

}  // namespace corvane::uv
