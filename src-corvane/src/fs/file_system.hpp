#pragma once
// The operating-system calls behind the files we read and rewrite whole, on
// one seam so that tests can inject faults (a failing write or fsync, a path
// that cannot be queried, a clock that does not wait, a writer stopped
// half-way). Each call behaves like the system call of the same name: a
// result of -1 sets errno.

#include <sys/stat.h>
#include <sys/types.h>

#include <chrono>
#include <string>

namespace corvane::files {

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  virtual int open(const std::string& path, int flags, mode_t mode) const;
  virtual int close(int fd) const;
  // One non-blocking attempt at the exclusive lock of the whole open file
  // (BSD flock: the lock belongs to the open file and ends with it).
  virtual int try_lock_exclusive(int fd) const;
  virtual ssize_t pread(int fd, void* buffer, size_t size, off_t offset) const;
  virtual ssize_t write(int fd, const void* buffer, size_t size) const;
  virtual int fsync(int fd) const;
  virtual int ftruncate(int fd, off_t length) const;
  virtual int rename(const std::string& from, const std::string& to) const;
  virtual int link(const std::string& from, const std::string& to) const;
  virtual int unlink(const std::string& path) const;
  // Follows symbolic links.
  virtual int stat(const std::string& path, struct stat* out) const;
  virtual int fstat(int fd, struct stat* out) const;

  virtual std::chrono::steady_clock::time_point now() const;
  virtual void sleep_for(std::chrono::milliseconds duration) const;
};

// The real one.
const FileSystem& system_file_system();

}  // namespace corvane::files
