#pragma once
// Rewrites of the user's own project files (pyproject.toml, app.py). The new
// text goes to a temporary file beside the original, which is then renamed
// over it, so a crash or a full disk leaves the old or the new file whole,
// never a truncated one. The file keeps its permission bits, and a file that
// is a symbolic link stays one: the file it points to gets the new text.

#include <filesystem>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace velmora_studio_lib::startup {

// The whole file as text; the error text when it cannot be read.
corvane::Result<std::string, std::string> read_user_file(const std::filesystem::path& path);

// Replaces the file's content with `text`; the error text when it cannot.
corvane::Result<void, std::string> replace_user_file(const std::filesystem::path& path, std::string_view text);

}  // namespace velmora_studio_lib::startup
