/*
 * Forwards each operation of the FileSystem seam to the system call of the same name. The calls
 * that can be interrupted (open, flock, pread, write, fsync, ftruncate) are repeated while they
 * fail with EINTR, and every descriptor it opens is marked close-on-exec. system_file_system()
 * gives the one shared real instance; tests pass a subclass instead.
 */
#include "fs/file_system.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace corvane::files {

namespace {

// Calls `call` again only while it returns -1 with errno EINTR; any other result, success or
// error, is returned as is, typed as the call's own result.
template <class F>
auto retry_on_interrupt(F call) {
  decltype(call()) result;
  do {
    result = call();
  } while (result == -1 && errno == EINTR);
  return result;
}

}  // namespace

int FileSystem::open(const std::string& path, int flags, mode_t mode) const {
  // O_CLOEXEC is added to whatever flags the caller gives, so a program started later does not
  // inherit the descriptor.
  return retry_on_interrupt([&] { return ::open(path.c_str(), flags | O_CLOEXEC, mode); });
}

// Not retried: after an interrupted close the descriptor may already be released, and a second
// close could hit one reopened meanwhile.
int FileSystem::close(int fd) const { return ::close(fd); }

int FileSystem::try_lock_exclusive(int fd) const {
  return retry_on_interrupt([&] { return ::flock(fd, LOCK_EX | LOCK_NB); });
}

ssize_t FileSystem::pread(int fd, void* buffer, size_t size, off_t offset) const {
  return retry_on_interrupt([&] { return ::pread(fd, buffer, size, offset); });
}

ssize_t FileSystem::write(int fd, const void* buffer, size_t size) const {
  return retry_on_interrupt([&] { return ::write(fd, buffer, size); });
}

int FileSystem::fsync(int fd) const {
  return retry_on_interrupt([&] { return ::fsync(fd); });
}

int FileSystem::ftruncate(int fd, off_t length) const {
  return retry_on_interrupt([&] { return ::ftruncate(fd, length); });
}

int FileSystem::rename(const std::string& from, const std::string& to) const {
  return ::rename(from.c_str(), to.c_str());
}

int FileSystem::link(const std::string& from, const std::string& to) const {
  return ::link(from.c_str(), to.c_str());
}

int FileSystem::unlink(const std::string& path) const { return ::unlink(path.c_str()); }

int FileSystem::stat(const std::string& path, struct stat* out) const { return ::stat(path.c_str(), out); }

int FileSystem::fstat(int fd, struct stat* out) const { return ::fstat(fd, out); }

std::chrono::steady_clock::time_point FileSystem::now() const { return std::chrono::steady_clock::now(); }

void FileSystem::sleep_for(std::chrono::milliseconds duration) const { std::this_thread::sleep_for(duration); }

const FileSystem& system_file_system() {
  // Built once, on first use.
  static const FileSystem instance;
  return instance;
}

}  // namespace corvane::files
