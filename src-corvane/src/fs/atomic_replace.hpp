#pragma once
// Writing a file whole: readers see the old text or the new, never a part,
// and a finished write survives a crash. Through the file-system seam, so
// that tests can fail any step.
//
// The new text goes to a temporary file of our own name in the target's
// folder (temporary_files.hpp), which is fsynced and then renamed over the
// target (or linked to it, for a file that must not exist yet). Each write
// first removes the temporary files that writers killed half-way left in
// that folder.

#include <sys/types.h>

#include <string>
#include <string_view>

#include "fs/file_system.hpp"
#include "util/io_error.hpp"
#include "util/result.hpp"

namespace corvane::files {

// Replaces the entry at `path` (a link there is replaced, not followed)
// with a new file holding `text`; `mode` (when not 0) becomes its permission
// bits. On failure `path` is untouched and no temporary file is left.
Result<void, IoError> replace_file_atomically(const std::string& path, std::string_view text, mode_t mode,
                                              const FileSystem& fs);

// Replaces the content of the user's file that `path` names with `text`,
// whole, keeping its permission bits. A symbolic link at `path` stays a
// link: the file at the end of its links (the user's own, which the link
// makes part of something) is the one written. A link to nowhere gets its
// target created. The file is written only as the user lets it be written:
//   - a file we may not write (read-only, say) is refused with the system's
//     error, as an overwrite in place would be, and stays as it is; so is
//     one made read-only while the new text is written, and a mode the
//     user sets meanwhile is the one the file keeps;
//   - anything but a regular file (a named pipe, a device, a socket, a
//     folder) is refused, never opened for writing;
//   - in a folder that refuses a new file, a file we may write is written in
//     place (not atomically then: a write that fails puts the old text back,
//     but one killed half-way leaves the file cut).
Result<void, IoError> replace_file_through_links(const std::string& path, std::string_view text,
                                                 const FileSystem& fs = system_file_system());

// Creates the file at `path` holding `text`, whole or not at all, only while
// nothing lies at that name: false (and nothing changed) when something does
// or appears meanwhile. `mode` as for replace_file_atomically.
Result<bool, IoError> create_file_exclusively(const std::string& path, std::string_view text, mode_t mode,
                                              const FileSystem& fs);

// create_file_exclusively() at the end of the links that start at `path`,
// as the user's own file (permission bits from the umask).
Result<bool, IoError> create_file_through_links(const std::string& path, std::string_view text,
                                                const FileSystem& fs = system_file_system());

// The file that a write of `path` reaches: `path` itself, or the end of the
// symbolic links starting there (a relative link read from its own
// directory). More than 40 links in a row fail with ELOOP.
Result<std::string, IoError> resolve_links(const std::string& path);

// Writes `text` to a new file at `temp_path`, durably; removes it on failure.
// The file must not exist yet: whatever lies at that name (a leftover, or a
// link someone planted to make us overwrite another file) is never opened.
// `mode` 0 leaves the bits the umask gives.
Result<void, IoError> write_temp_file(const std::string& temp_path, std::string_view text, mode_t mode,
                                      const FileSystem& fs);

// Puts `text` over the content of the open file `fd` (opened for writing):
// written from the start, then cut to its length, then fsynced. Not atomic;
// for a folder that takes no new file.
Result<void, IoError> overwrite_in_place(int fd, std::string_view text, const FileSystem& fs);

// Writes all of `text` to `fd`.
Result<void, IoError> write_all(int fd, std::string_view text, const FileSystem& fs);

// Makes a finished rename or link in the directory of `path` durable. The
// rename has happened either way, so a failure here is not the write's
// failure and is not reported.
void sync_directory(const std::string& path, const FileSystem& fs);

// The directory part of `path`: "." for a bare name, "/" for a top-level one.
std::string parent_directory(const std::string& path);

}  // namespace corvane::files
