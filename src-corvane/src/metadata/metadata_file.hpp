#pragma once
// The metadata file on disk, shared by the store and the start-up: the lock
// that excludes writers, whole-file reads, and rewrites that a crash cannot
// leave half done.
//
// Every rewrite writes a new temporary file of a name of its own beside the
// metadata file (created exclusively, never through a link; the name all our
// temporary files share, fs/temporary_files.hpp), fsyncs it and renames it
// over the path. Readers therefore see the old or the new
// text, never an empty or partial one, and need no lock. Writers lock the
// file itself; because a rename replaces the file a waiting writer has open,
// a writer that got its lock checks that its file is still the one at the
// path and otherwise opens and locks the new one.

#include <cstddef>
#include <string>
#include <string_view>

#include "fs/atomic_replace.hpp"
#include "metadata/options.hpp"
#include "metadata/records.hpp"
#include "util/io_error.hpp"
#include "util/result.hpp"

namespace corvane::metadata {

// The most the file is read of: far more than the records of any number of
// projects a user keeps, far less than a link to an endless device would
// give. A longer file fails to read (EFBIG) like any other read.
inline constexpr size_t kMaxFileBytes = size_t{64} << 20;

// <app data path>/.corvane-metadata with the platform's join rule.
std::string metadata_file_path(const std::string& app_data_path);

// One loop of lock attempts on an open file, as LockSchedule describes.
// Returns whether the lock was taken. Any failed attempt counts as not yet.
bool acquire_metadata_lock(int fd, const LockSchedule& schedule = {},
                           const files::FileSystem& fs = files::system_file_system());

// An open metadata file; closing it (on destruction) releases its lock.
class MetadataFile {
 public:
  MetadataFile(int fd, const files::FileSystem& fs) : fd_(fd), fs_(&fs) {}
  MetadataFile(MetadataFile&& other) noexcept : fd_(other.fd_), fs_(other.fs_) { other.fd_ = -1; }
  MetadataFile& operator=(MetadataFile&&) = delete;
  MetadataFile(const MetadataFile&) = delete;
  ~MetadataFile();

  int fd() const { return fd_; }
  // The whole content, read from the start, up to kMaxFileBytes.
  Result<std::string, IoError> read_all() const;

 private:
  int fd_;
  const files::FileSystem* fs_;
};

// Opens the file at `path` for reading (no lock). Only a regular file is
// opened, without ever waiting (a named pipe there is an error, not a hang).
Result<MetadataFile, IoError> open_for_reading(const std::string& path, const files::FileSystem& fs);

// Opens the file at `path` (creating it when `create`) and takes its lock,
// re-opening when the locked file was replaced at the path meanwhile. The
// whole wait is bounded by options.lock.timeout; running out gives a
// TimedOut error with kLockTimeoutMessage.
Result<MetadataFile, IoError> open_locked(const std::string& path, bool create, const StoreOptions& options);

// Replaces the content of the file at `path`, whose lock `locked` holds,
// with `text` through a temporary file, fsync and rename; the new file is
// its owner's only (0600). On failure the file keeps its old content. In a
// folder that takes no new file the locked file is rewritten in place.
Result<void, IoError> replace_locked(const std::string& path, const MetadataFile& locked, std::string_view text,
                                     const files::FileSystem& fs);

// Removes the temporary files that writes beside `path` left behind when
// their process died half-way: the names of earlier versions' rewrites of
// `path` (which only a holder of the lock wrote, so a caller holding it finds
// nothing but leftovers), and every temporary file in the folder whose
// writer is gone.
void remove_leftover_temporaries(const std::string& path, const files::FileSystem& fs);

// Creates the file at `path` holding `text`, atomically and only when no file
// is there: false (and nothing changed) when one appeared meanwhile.
Result<bool, IoError> create_new(const std::string& path, std::string_view text, const files::FileSystem& fs);

// The record a text of the file stands for: the empty record for an empty
// text; an InvalidData error for text that is not UTF-8 or not a record.
Result<EnvData, IoError> decode_env_data(std::string_view text);

}  // namespace corvane::metadata
