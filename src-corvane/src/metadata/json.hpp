#pragma once
// The JSON text of the metadata file: two written layouts of one record and
// the reader with its rules (required and optional keys, no repeated key in a
// record, exact variant names, number ranges, unknown keys ignored).

#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "metadata/records.hpp"
#include "util/result.hpp"

namespace corvane::metadata {

// Keys of the file, in the order they are written.
namespace keys {
inline constexpr std::string_view kCorvane = "corvane";
inline constexpr std::string_view kEnvironments = "environments";
inline constexpr std::string_view kPid = "pid";
inline constexpr std::string_view kSslStrategy = "ssl_strategy";
inline constexpr std::string_view kPath = "path";
inline constexpr std::string_view kEnvType = "env_type";
inline constexpr std::string_view kServices = "services";
inline constexpr std::string_view kServiceType = "service_type";
inline constexpr std::string_view kWhlFile = "whl_file";
inline constexpr std::string_view kUvCommand = "uv_command";
inline constexpr std::string_view kPort = "port";
}  // namespace keys

// No whitespace anywhere, nothing after the closing brace.
std::string to_compact_json(const EnvData& data);

// Two spaces per level, "key": value, closing brackets on their own lines,
// {} and [] for empty containers; nothing after the closing brace.
std::string to_indented_json(const EnvData& data);

// Reads the file's text. A text that breaks a rule is rejected as a whole;
// the error names what was expected and where. Nesting deeper than
// json_nesting::kMaxNesting is rejected before any value is built, and the
// error shows at most a bounded excerpt of a rejected value.
Result<EnvData, std::string> parse_env_data(std::string_view text);

// Converts an already parsed JSON value by the same record rules as
// parse_env_data (repeated keys cannot be seen any more at this point).
Result<EnvData, std::string> env_data_from_json(const nlohmann::json& value);

// The description of a JSON parser error without the library's tag prefix.
std::string describe_json_error(const std::exception& error);

}  // namespace corvane::metadata
