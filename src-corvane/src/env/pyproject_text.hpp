#pragma once
// pyproject.toml as text, for the backend and the desktop's project
// migrations alike: reading a document without letting its nesting exhaust
// the stack, and writing one back so that every value reads back as it was.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <toml++/toml.h>

#include "util/result.hpp"

namespace corvane::env {

// The deepest nesting a document may have: every part of a table header or
// dotted key and every array or inline table around a value counts one
// level. The TOML parser descends once per level, also for the parts of one
// long dotted key, which its own limit does not count; real project files
// stay below ten.
inline constexpr std::size_t kMaxTomlNesting = 256;

// The most of a pyproject.toml that is read: hundreds of times a real one,
// and a bound on what a file in its place (a link to an endless device, a
// file gone wild) can make us hold. A longer file fails to read (EFBIG).
inline constexpr std::size_t kMaxPyprojectBytes = std::size_t{4} << 20;

// Where a document nests deeper than `limit`, as the parser would name it
// ("... at line <l>, column <c>"); none when it does not. Text that is not
// valid TOML is passed over as far as the depth goes: the parser reports it.
std::optional<std::string> find_excess_nesting(std::string_view text, std::size_t limit = kMaxTomlNesting);

// The document of `text`; a document nested too deep is refused before the
// parser sees it. The error reads "<description> at line <l>, column <c>".
Result<toml::table, std::string> parse_pyproject_text(std::string_view text, std::string_view source_path = {});

// The document as TOML text ending in a line feed: keys of every table in
// ascending order, strings double-quoted with escapes. Multi-line strings are
// never written: a line feed right after their opening quotes is dropped on
// reading, so a value that begins with one would lose it at every rewrite.
// The error reads "Failed to serialize pyproject.toml: <reason>".
Result<std::string, std::string> pyproject_text(const toml::table& document);

// A parse error as "<description> at line <l>, column <c>".
std::string describe_toml_error(const toml::parse_error& error);

}  // namespace corvane::env
