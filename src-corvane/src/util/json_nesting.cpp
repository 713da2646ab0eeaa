/*
 * Finds where a JSON text first crosses the nesting limit, states the limit in words, and renders
 * bounded excerpts of parsed values. Excerpts are built with an explicit stack of open containers
 * instead of recursion.
 */
#include "util/json_nesting.hpp"

#include <vector>

namespace corvane::json_nesting {

std::string too_deep_position(std::string_view text) {
  int depth = 0, line = 1, column = 0;
  bool in_string = false, escaped = false;
  // Brackets count only outside strings, and an escape keeps \" from ending a string. The column
  // is 1-based in bytes and resets at each newline. The loop stops on the bracket that passes
  // kMaxNesting, so the position names that bracket. A text that never passes the limit yields the
  // position of its end.
  for (const char c : text) {
    ++column;
    if (c == '\n') {
      ++line;
      column = 0;
    } else if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxNesting) break;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

std::string too_deep_text() { return "nesting deeper than " + std::to_string(kMaxNesting) + " levels"; }

std::string excerpt(const nlohmann::json& value, std::size_t max_chars) {
  using json = nlohmann::json;
  // The replace handler turns invalid UTF-8 into replacement characters, so dumping a string never
  // throws.
  const auto scalar = [](const json& v) { return v.dump(-1, ' ', false, json::error_handler_t::replace); };
  // One frame per open array or object: the container and how far into it.
  struct Frame {
    const json* container;
    json::const_iterator next;
  };
  std::string out;
  std::vector<Frame> open;
  // Appends what the value starts with and returns whether it opened a
  // container whose members follow.
  const auto begin_value = [&](const json& v) {
    if (v.is_array() || v.is_object()) {
      out += v.is_array() ? '[' : '{';
      open.push_back(Frame{&v, v.cbegin()});
      return;
    }
    out += scalar(v);
  };
  begin_value(value);
  // Stops walking once the output exceeds max_chars, so a huge value is never written out whole.
  while (!open.empty() && out.size() <= max_chars) {
    Frame& frame = open.back();
    if (frame.next == frame.container->cend()) {
      out += frame.container->is_array() ? ']' : '}';
      open.pop_back();
      continue;
    }
    // Every member except the first in its container is preceded by a comma.
    if (frame.next != frame.container->cbegin()) out += ',';
    const auto member = frame.next++;
    if (frame.container->is_object()) out += scalar(json(member.key())) + ":";
    begin_value(*member);
  }
  // For example, max_chars 10 on longer output keeps the first 7 characters and appends "...".
  if (out.size() > max_chars) out = out.substr(0, max_chars >= 3 ? max_chars - 3 : 0) + "...";
  return out;
}

}  // namespace corvane::json_nesting
