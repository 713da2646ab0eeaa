#pragma once
// The application's data belongs to its user alone. The data directory and
// the folders the programs make in it are created 0700 and their files
// 0600, exactly, whatever the umask; at start an older install's wider modes
// are taken back. Only what the programs own by name is touched: what the
// Python runtime, uv, the environments and the user's projects keep inside
// is theirs, and out of other users' reach once the data directory is 0700.

#include <sys/types.h>

#include <string>
#include <string_view>

#include "util/io_error.hpp"
#include "util/result.hpp"

namespace corvane::files {

inline constexpr mode_t kPrivateDirectoryMode = 0700;
inline constexpr mode_t kPrivateFileMode = 0600;

// Creates `path` and every missing parent, each new one with mode 0700;
// what exists already is left as it is.
Result<void, IoError> create_private_directories(const std::string& path);

// Creates the file empty with mode 0600 when nothing lies at `path`; an
// existing one is left as it is.
Result<void, IoError> create_private_file(const std::string& path);

// Replaces the file at `path` whole with `text`, as a file of mode 0600,
// through a new file beside it renamed over it: a crash leaves the old text
// or the new, and a file of wider modes or with a second link is never
// written in place. A regular file we may not write (the user made it
// read-only) is refused with the system's error and left as it is; a link,
// a named pipe or a socket at the name is replaced, never written through.
Result<void, IoError> replace_private_file(const std::string& path, std::string_view text);

// Takes the group's and others' bits, and a file's execute bits, off the
// folder or regular file at `path`. A link is never followed, and a file
// with more than one (hard) link, an entry of another owner, a missing one
// or one that refuses is left as it is: start-up goes on either way.
void make_private(const std::string& path);

// make_private() for every entry of the folder `dir` (not below it) whose
// name satisfies `wanted`, or for every entry when no test is given.
void make_entries_private(const std::string& dir, bool (*wanted)(const std::string& name) = nullptr);

}  // namespace corvane::files
