#pragma once
// Compact JSON written straight into a text, for answers too large to build
// as a tree first. The bytes are the ones the tree's compact dump writes
// (members as given, no spaces, non-ASCII kept, invalid UTF-8 replaced by
// U+FFFD), so an answer reads the same whichever way it was made.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace corvane::http_server::api {

// The value as compact JSON; invalid UTF-8 in its strings becomes U+FFFD.
std::string compact_json(const nlohmann::ordered_json& value);

// Appends the text as a JSON string (quoted and escaped).
void append_json_string(std::string& out, std::string_view text);
// Appends the text as a JSON string, or null when absent.
void append_json_string_or_null(std::string& out, std::optional<std::string_view> text);

}  // namespace corvane::http_server::api
