#pragma once
// The temporary files that whole-file writes make beside their target (the
// metadata file, the desktop's own files, the user's pyproject.toml and
// app.py). All have one name of their own, short whatever the target's name
// is, so that a folder that holds one can always take it:
//
//   .corvane-tmp-<pid>-<start>-<n>-<16 hex digits>
//
// <pid> and <start> (the process's start time in clock ticks since boot, 0
// when unknown) name the writer, <n> counts its files and the random part
// makes the name one nobody can create ahead of its use. A writer killed
// half-way leaves such a file behind; a later start, or the next write in
// the same folder, removes the ones whose writer is gone (the pid ended, or
// belongs to a process that started at another time), never a live
// writer's. Names that earlier versions used ("<target>.tmp-<pid>-<n>-<hex>",
// and ".new-" and ".part-" in place of ".tmp-") are recognised the same way
// by their pid.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fs/file_system.hpp"

namespace corvane::files {

inline constexpr std::string_view kTemporaryPrefix = ".corvane-tmp-";

// A fresh temporary name in `directory` for this process.
std::string temporary_path_in(const std::string& directory);

// The name a writer of pid `pid` that started at `start` would give its
// `n`th file (for tests that lay out a dead writer's leftover).
std::string temporary_name(pid_t pid, uint64_t start, unsigned n, uint64_t random);

// The start time of process `pid` in clock ticks since boot; none when it
// cannot be read (no such process, or /proc hides it).
std::optional<uint64_t> process_start_time(pid_t pid);

// True when `name` is one of our temporary files (of any version) and the
// process that wrote it is gone.
bool is_abandoned_temporary(std::string_view name);

// Removes from `directory` (not below it) every abandoned temporary file.
// Failures are ignored: a leftover that stays is tried again next time.
void remove_abandoned_temporaries(const std::string& directory, const FileSystem& fs = system_file_system());

}  // namespace corvane::files
