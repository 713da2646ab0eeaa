#pragma once
// The reader for JSON texts from outside (request bodies, the identity
// server's answers): exactly one value with only whitespace around it.
//
// The JSON library alone is looser: it skips a leading byte-order mark,
// ends the text at its first NUL byte (so `{}\0<anything>` reads as {}),
// and reports a number beyond a double's range as an exception of another
// kind, without its position. Here all three are parse failures like any
// other, and so is nesting deeper than json_nesting::kMaxNesting.

#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "util/result.hpp"

namespace corvane::util {

// Sees each parse event as the library's parser callback does (`depth`
// counts the levels already open); every value is kept whatever it does.
using JsonEvent = std::function<void(int depth, nlohmann::json::parse_event_t event, const nlohmann::json& parsed)>;

// The value, or the failure as "parse error at line L, column C: <what>",
// without the library's exception tag.
Result<nlohmann::json, std::string> read_json(std::string_view text, const JsonEvent& on_event = {});

}  // namespace corvane::util
