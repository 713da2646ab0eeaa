#pragma once
// Opening and reading files that lie in the user's folders or the app data
// folder, where anything may stand in place of the file: a named pipe (a
// plain open waits for a writer for ever), a link to a device that never
// ends, a socket, a folder. Opens never wait, only regular files are taken,
// and a read stops at a bound that fits the kind of file, so none of these
// can hold a thread or fill memory; each is an error like a failed read.

#include <cstddef>
#include <string>

#include "fs/file_system.hpp"
#include "util/io_error.hpp"
#include "util/result.hpp"

namespace corvane::files {

// Opens `path` (links followed) with `flags` (O_RDONLY, O_WRONLY or O_RDWR, with
// O_CREAT and `create_mode` for a file that may be created) without waiting
// and only when it is a regular file; the descriptor then blocks as usual.
// A folder is EISDIR; any other kind is not_a_regular_file().
Result<int, IoError> open_regular_file(const std::string& path, int flags, const FileSystem& fs,
                                       mode_t create_mode = 0);

// All of the open file from its start, at most `limit` bytes: a longer file
// is EFBIG ("File too large").
Result<std::string, IoError> read_bounded(int fd, size_t limit, const FileSystem& fs);

// open_regular_file() and read_bounded(), the file closed again.
Result<std::string, IoError> read_regular_file(const std::string& path, size_t limit,
                                               const FileSystem& fs = system_file_system());

// The error for an entry of the file-type bits `mode` that is not a regular
// file: "not a regular file: <a named pipe, a socket, ...>".
IoError not_a_regular_file(mode_t mode);

}  // namespace corvane::files
