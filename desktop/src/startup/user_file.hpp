#pragma once
// Reads and rewrites of the user's own project files (pyproject.toml,
// app.py). A read takes only a regular file, never waits (a named pipe in
// the project folder cannot hold the start) and stops at a bound. The new
// text goes to a temporary file in the file's folder, which is then renamed
// over it, so a crash or a full disk leaves the old or the new file whole,
// never a truncated one. The file keeps its permission bits, and a file that
// is a symbolic link stays one: the file it points to gets the new text. A
// file the user made read-only is not written, and in a folder that takes
// no new file a writable file is written in place.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace velmora_studio_lib::startup {

// The most of an app.py that is read: far past any real one.
inline constexpr size_t kMaxAppPyBytes = size_t{16} << 20;

// The whole file as text, at most `limit` bytes; the error text when it
// cannot be read (also when it is no regular file or longer than `limit`).
corvane::Result<std::string, std::string> read_user_file(const std::filesystem::path& path, size_t limit);

// Replaces the file's content with `text`; the error text when it cannot.
corvane::Result<void, std::string> replace_user_file(const std::filesystem::path& path, std::string_view text);

}  // namespace velmora_studio_lib::startup
