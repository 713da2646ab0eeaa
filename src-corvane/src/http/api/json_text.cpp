#include "http/api/json_text.hpp"

#include "util/text.hpp"

namespace corvane::http_server::api {
namespace {

// Texts that the dump writes between quotes unchanged: well-formed UTF-8
// without control characters, quotes or backslashes.
bool written_verbatim(std::string_view text) {
  bool ascii = true;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || c == '"' || c == '\\') return false;
    if (byte >= 0x80) ascii = false;
  }
  return ascii || text::is_valid_utf8(text);
}

}  // namespace

std::string compact_json(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

void append_json_string(std::string& out, std::string_view text) {
  if (!written_verbatim(text)) {
    // Escapes and replacements are rare: the dump itself writes them.
    out += compact_json(nlohmann::ordered_json(std::string(text)));
    return;
  }
  out += '"';
  out += text;
  out += '"';
}

void append_json_string_or_null(std::string& out, std::optional<std::string_view> text) {
  if (text) {
    append_json_string(out, *text);
  } else {
    out += "null";
  }
}

}  // namespace corvane::http_server::api
