// The uv settings file in the home directory: read once per process, in
// whatever encoding a text editor on the user's machine saved it.
#include "uv/uv_config.hpp"

#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "fs/regular_file.hpp"
#include "util/logging.hpp"
#include "util/text.hpp"
#include "util/trim.hpp"
#include "uv/uv_commands.hpp"

namespace corvane::uv {

namespace fs = std::filesystem;

namespace {

// Pairs bytes into 16-bit units in the requested byte order, so 0x41 0x00 gives 0x0041 as
// little-endian and 0x4100 as big-endian. The loop stops when fewer than two bytes remain, so a
// last odd byte is dropped.
std::vector<char16_t> units(std::string_view bytes, bool big_endian) {
  std::vector<char16_t> out;
  out.reserve(bytes.size() / 2);
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    const auto a = static_cast<uint8_t>(bytes[i]);
    const auto b = static_cast<uint8_t>(bytes[i + 1]);
    out.push_back(static_cast<char16_t>(big_endian ? (a << 8) | b : (b << 8) | a));
  }
  return out;
}

// Compares the first two bytes as unsigned values; input shorter than two bytes never matches.
bool starts_with(std::string_view bytes, uint8_t a, uint8_t b) {
  return bytes.size() >= 2 && static_cast<uint8_t>(bytes[0]) == a && static_cast<uint8_t>(bytes[1]) == b;
}

constexpr char INVALID_UTF16[] = "invalid utf-16: lone surrogate found";

}  // namespace

// Every failure is logged and gives the empty map.
std::map<std::string, std::string> read_uv_config_file() {
  // A HOME that is not text counts as not set, as every other variable does.
  const char* home = std::getenv("HOME");
  // A missing or non-UTF-8 HOME ends the read with the empty map before any file is touched.
  if (!home || !text::is_valid_utf8(home)) {
    CORVANE_DEBUG(LOG_TARGET, "Could not determine home directory, skipping config file");
    return {};
  }
  const fs::path path = fs::path(home) / CONFIG_FILE_NAME;
  // The lossy UTF-8 form is only for log messages; the file is opened through the native path.
  const std::string shown = text::from_utf8_lossy(path.native());
  std::error_code ec;
  (void)fs::status(path, ec);
  // Any error while reading the path's status ends the read with the empty map and a debug line,
  // not a warning.
  if (ec) {
    CORVANE_DEBUG(LOG_TARGET, "Config file not found at: ", shown);
    return {};
  }
  CORVANE_DEBUG(LOG_TARGET, "Reading config file from: ", shown);
  // Read under the settings' lock, which every uv command waits for: a named
  // pipe in the file's place must not hold it, nor a link to a device that
  // never ends fill memory.
  auto content = files::read_regular_file(path.string(), kMaxUvConfigBytes);
  // A file over kMaxUvConfigBytes or one that is not a regular file fails here and is warned about
  // with its reason.
  if (!content.ok()) {
    CORVANE_WARN(LOG_TARGET, "Failed to read config file at ", shown, ": ", content.error().to_string());
    return {};
  }
  // decode_uv_config_bytes has already logged why when it returns none.
  auto text = decode_uv_config_bytes(*content, shown);
  if (!text) return {};
  return parse_uv_config_text(*text);
}

// The two marked variants skip the two mark bytes, so callers must check the mark first, as
// decode_uv_config_bytes does.
std::vector<char16_t> decode_utf16_le(std::string_view bytes) { return units(bytes.substr(2), false); }
std::vector<char16_t> decode_utf16_be(std::string_view bytes) { return units(bytes.substr(2), true); }
std::vector<char16_t> decode_utf16_le_unmarked(std::string_view bytes) { return units(bytes, false); }

std::optional<std::string> utf16_to_utf8(const std::vector<char16_t>& in) {
  std::string out;
  out.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    const char16_t u = in[i];
    // A high surrogate must be followed by a low one. For example, 0xD83D 0xDE00 gives 0x10000 +
    // (0x3D << 10) + 0x200 = 0x1F600.
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 1 >= in.size() || in[i + 1] < 0xDC00 || in[i + 1] > 0xDFFF) return std::nullopt;
      const char32_t c = 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (in[i + 1] - 0xDC00);
      text::append_utf8(out, c);
      // Skips the low unit that has just been consumed.
      ++i;
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      return std::nullopt;
    } else {
      text::append_utf8(out, u);
    }
  }
  return out;
}

std::optional<std::string> decode_uv_config_bytes(std::string_view bytes, std::string_view path) {
  // The bytes 0xFF and 0xFE never occur in valid UTF-8, so a file that starts with either mark
  // always fails this test and reaches a UTF-16 branch.
  if (text::is_valid_utf8(bytes)) return std::string(bytes);
  if (starts_with(bytes, 0xFF, 0xFE)) {
    CORVANE_DEBUG(LOG_TARGET, "Config file appears to be UTF-16 LE, converting to UTF-8");
    auto text = utf16_to_utf8(decode_utf16_le(bytes));
    if (!text) CORVANE_WARN(LOG_TARGET, "Failed to decode config file as UTF-16 LE: ", INVALID_UTF16);
    return text;
  }
  if (starts_with(bytes, 0xFE, 0xFF)) {
    CORVANE_DEBUG(LOG_TARGET, "Config file appears to be UTF-16 BE, converting to UTF-8");
    auto text = utf16_to_utf8(decode_utf16_be(bytes));
    if (!text) CORVANE_WARN(LOG_TARGET, "Failed to decode config file as UTF-16 BE: ", INVALID_UTF16);
    return text;
  }
  CORVANE_DEBUG(LOG_TARGET, "Trying to decode as UTF-16 LE without BOM");
  // UTF-16 needs whole 16-bit units, so an odd byte count is rejected here rather than having its
  // last byte silently dropped.
  if (bytes.size() % 2 != 0) {
    CORVANE_WARN(LOG_TARGET, "Failed to read config file at ", path,
                 ": not valid UTF-8 and byte length is odd (can't be UTF-16). Please recreate the "
                 "file using a modern text editor that supports UTF-8 encoding.");
    return std::nullopt;
  }
  auto text = utf16_to_utf8(decode_utf16_le_unmarked(bytes));
  if (!text) {
    CORVANE_WARN(LOG_TARGET, "Failed to read config file at ", path,
                 ": not valid UTF-8 or UTF-16. If you created this file with an older text editor, "
                 "try recreating it as UTF-8. Most modern editors (VS Code, Notepad++, or Windows "
                 "Notepad on Windows 10+) default to UTF-8.");
  }
  return text;
}

std::map<std::string, std::string> parse_uv_config_text(std::string_view text) {
  std::map<std::string, std::string> out;
  size_t number = 0;
  size_t pos = 0;
  // Using <= lets text without a final line feed still yield its last line. "A=1\nB=2" gives two
  // lines, while "A=1\n" reaches an empty last piece and stops.
  while (pos <= text.size()) {
    size_t end = text.find('\n', pos);
    const bool last = end == std::string_view::npos;
    if (last) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    // A carriage return is stripped only before a line feed, so CRLF files parse like LF files.
    if (!last && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    pos = end + 1;
    // Every physical line is counted, including blank and comment lines, so the number in a
    // warning matches the line as an editor shows it.
    ++number;
    if (last && line.empty()) break;  // nothing after the final line feed

    line = text::trim_unicode(line);
    if (line.empty() || line.front() == '#') continue;
    // The split is at the first "=", so "URL=a=b" gives key URL and value "a=b".
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) {
      CORVANE_WARN(LOG_TARGET, "Config file line ", number, ": Invalid format (expected KEY=VALUE): ", line);
      continue;
    }
    const std::string_view key = text::trim_unicode(line.substr(0, eq));
    const std::string_view value = text::trim_unicode(line.substr(eq + 1));
    // A line such as "=x" has an empty key and is dropped without a warning.
    if (key.empty()) continue;
    CORVANE_DEBUG(LOG_TARGET, "Config file: Found ", key);
    // A later line with the same key overwrites the earlier one.
    out[std::string(key)] = std::string(value);
  }
  CORVANE_INFO(LOG_TARGET, "Loaded ", out.size(), " environment variables from config file");
  return out;
}

std::map<std::string, std::string> load_uv_config_file() {
  // Loaded once per process; a file created or changed later counts only
  // after a restart.
  static std::mutex mutex;
  // Even an empty result is cached, so a failed read is not retried. The mutex makes concurrent
  // first callers wait for one read, and each caller gets its own copy of the map.
  static std::optional<std::map<std::string, std::string>> cache;
  std::lock_guard lock(mutex);
  if (!cache) cache = read_uv_config_file();
  return *cache;
}

}  // namespace corvane::uv
