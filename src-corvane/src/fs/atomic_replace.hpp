#pragma once
// Writing a file whole: readers see the old text or the new, never a part,
// and a finished write survives a crash. Through the file-system seam, so
// that tests can fail any step.

#include <sys/types.h>

#include <string>
#include <string_view>

#include "fs/file_system.hpp"
#include "util/io_error.hpp"
#include "util/result.hpp"

namespace corvane::files {

// "<path>.<tag>-<pid>-<n>-<16 random hex digits>": a name beside `path`
// that no other writer, in this process or another, uses at the same time,
// and that cannot be guessed ahead of its use.
std::string unique_sibling_path(const std::string& path, std::string_view tag);

// Replaces the file at `path` with `text` by creating `temp_path` (same
// directory; it must not exist: a file or link there fails with EEXIST),
// fsyncing it and renaming it over `path`; `mode` (when not 0)
// becomes the new file's permission bits. On failure `path` is untouched and
// the temporary file is removed.
Result<void, IoError> replace_file_atomically(const std::string& path, const std::string& temp_path,
                                              std::string_view text, mode_t mode, const FileSystem& fs);

// Replaces the content of the file that `path` names with `text`, whole, as
// replace_file_atomically does, keeping its permission bits. A symbolic link
// at `path` stays a link: the file at the end of its links (the user's own,
// which the link makes part of something) is the one replaced, through a
// temporary file beside it. A link to nowhere gets its target created.
Result<void, IoError> replace_file_through_links(const std::string& path, std::string_view text,
                                                 const FileSystem& fs = system_file_system());

// The file that a write of `path` reaches: `path` itself, or the end of the
// symbolic links starting there (a relative link read from its own
// directory). More than 40 links in a row fail with ELOOP.
Result<std::string, IoError> resolve_links(const std::string& path);

// Writes `text` to a new file at `temp_path`, durably; removes it on failure.
// The file must not exist yet: whatever lies at that name (a leftover, or a
// link someone planted to make us overwrite another file) is never opened.
Result<void, IoError> write_temp_file(const std::string& temp_path, std::string_view text, mode_t mode,
                                      const FileSystem& fs);

// Writes all of `text` to `fd`.
Result<void, IoError> write_all(int fd, std::string_view text, const FileSystem& fs);

// Makes a finished rename or link in the directory of `path` durable. The
// rename has happened either way, so a failure here is not the write's
// failure and is not reported.
void sync_directory(const std::string& path, const FileSystem& fs);

// The directory part of `path`: "." for a bare name, "/" for a top-level one.
std::string parent_directory(const std::string& path);

}  // namespace corvane::files
