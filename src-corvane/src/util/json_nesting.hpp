#pragma once
// A nesting limit for JSON from outside. Copying or writing a parsed value
// recurses once per level, so a text of a million brackets would overflow
// the stack; readers of outside JSON refuse anything deeper than this.

#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace corvane::json_nesting {

inline constexpr int kMaxNesting = 128;

// Thrown by parse_callback when a value opens level kMaxNesting + 1.
struct TooDeep {};

// True for the parse event that opens level kMaxNesting + 1 (the `depth` of
// the reader's callback counts the levels already open).
inline bool opens_too_deep(int depth, nlohmann::json::parse_event_t event) {
  return depth >= kMaxNesting &&
         (event == nlohmann::json::parse_event_t::object_start || event == nlohmann::json::parse_event_t::array_start);
}

// A reader callback that keeps every value and throws TooDeep past the limit.
inline bool parse_callback(int depth, nlohmann::json::parse_event_t event, nlohmann::json&) {
  if (opens_too_deep(depth, event)) throw TooDeep{};
  return true;
}

// "line L, column C" of the bracket that opens level kMaxNesting + 1, for a
// text whose reader stopped there (so the text before it is valid JSON).
std::string too_deep_position(std::string_view text);

// "nesting deeper than <kMaxNesting> levels": what a reader says of a text
// it refused for its depth, after the position.
std::string too_deep_text();

// The compact JSON of `value`, cut to at most `max_chars` characters (the
// last three "..." when cut). Made by a loop over the value, never by
// recursion, and ending as soon as the bound is reached, so that a value
// of any depth or size can be shown in a message.
std::string excerpt(const nlohmann::json& value, std::size_t max_chars);

}  // namespace corvane::json_nesting
