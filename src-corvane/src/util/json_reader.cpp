#include "util/json_reader.hpp"

#include <algorithm>

#include "util/json_error.hpp"
#include "util/json_events.hpp"
#include "util/json_nesting.hpp"

namespace corvane::util {
namespace {

using json = nlohmann::json;

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// "line L, column C" once `read` bytes of the text have been read, as the
// library counts them: C is the column of the last byte read.
std::string position_after(std::string_view text, size_t read) {
  const auto before = text.substr(0, read);
  const size_t line = 1 + static_cast<size_t>(std::count(before.begin(), before.end(), '\n'));
  const size_t newline = before.rfind('\n');
  const size_t line_start = newline == std::string_view::npos ? 0 : newline + 1;
  return "line " + std::to_string(line) + ", column " + std::to_string(read - line_start);
}

std::string failure_at(std::string_view text, size_t read, std::string_view what) {
  return "parse error at " + position_after(text, read) + ": " + std::string(what);
}

// Reads the text again only to learn where it failed: the library gives a
// number out of range its position only through this interface.
struct FailurePosition final : JsonEventSkipper {
  size_t read = 0;

  bool parse_error(std::size_t position, const std::string&, const json::exception&) override {
    read = position;
    return false;
  }
};

}  // namespace

Result<json, std::string> read_json(std::string_view text, const JsonEvent& on_event) {
  if (text.starts_with(kByteOrderMark)) {
    return err(failure_at(text, 1, "syntax error while parsing value - unexpected byte order mark; expected '[', "
                                   "'{', or a literal"));
  }
  const json::parser_callback_t callback = [&](int depth, json::parse_event_t event, json& parsed) {
    if (json_nesting::opens_too_deep(depth, event)) throw json_nesting::TooDeep{};
    if (on_event) on_event(depth, event, parsed);
    return true;
  };
  json value;
  try {
    value = json::parse(text.begin(), text.end(), callback);
  } catch (const json::parse_error& e) {
    return err(without_json_exception_tag(e.what()));
  } catch (const json::out_of_range& e) {
    FailurePosition failure;
    json::sax_parse(text.begin(), text.end(), &failure);
    return err(failure_at(text, failure.read, without_json_exception_tag(e.what())));
  } catch (const json_nesting::TooDeep&) {
    return err("parse error at " + json_nesting::too_deep_position(text) + ": " + json_nesting::too_deep_text());
  }
  // The library ends the text at a NUL byte; one that is not inside a
  // string (where it fails as an unescaped control character) follows the
  // value, where only whitespace may.
  if (const size_t nul = text.find('\0'); nul != std::string_view::npos) {
    return err(failure_at(text, nul + 1, "syntax error while parsing value - unexpected NUL byte; expected end of input"));
  }
  return value;
}

}  // namespace corvane::util
