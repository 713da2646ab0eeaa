#include "fs/regular_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace corvane::files {

IoError not_a_regular_file(mode_t mode) {
  const char* kind = "a special file";
  if (S_ISFIFO(mode)) kind = "a named pipe";
  if (S_ISSOCK(mode)) kind = "a socket";
  if (S_ISCHR(mode)) kind = "a character device";
  if (S_ISBLK(mode)) kind = "a block device";
  if (S_ISLNK(mode)) kind = "a symbolic link";
  if (S_ISDIR(mode)) kind = "a directory";
  return IoError(IoErrorKind::Other, std::string("not a regular file: ") + kind);
}

Result<int, IoError> open_regular_file(const std::string& path, int flags, const FileSystem& fs,
                                       mode_t create_mode) {
  // O_NONBLOCK makes the open of a named pipe return at once instead of
  // waiting for its other end; O_NOCTTY keeps a terminal from becoming ours.
  const int fd = fs.open(path, flags | O_NONBLOCK | O_NOCTTY, create_mode);
  if (fd < 0) {
    const int error_number = errno;
    // A socket cannot be opened at all, and a pipe not for writing without
    // a reader: both say "No such device or address", which names neither.
    struct stat status {};
    if (error_number == ENXIO && fs.stat(path, &status) == 0 && !S_ISREG(status.st_mode)) {
      return err(not_a_regular_file(status.st_mode));
    }
    return err(IoError::from_errno(error_number));
  }
  struct stat status {};
  if (fs.fstat(fd, &status) != 0) {
    IoError error = IoError::from_errno(errno);
    (void)fs.close(fd);
    return err(std::move(error));
  }
  if (!S_ISREG(status.st_mode)) {
    (void)fs.close(fd);
    return err(S_ISDIR(status.st_mode) ? IoError::from_errno(EISDIR) : not_a_regular_file(status.st_mode));
  }
  // A regular file never blocks anyway, but later users of the descriptor
  // expect the usual semantics.
  const int status_flags = ::fcntl(fd, F_GETFL);
  if (status_flags >= 0) (void)::fcntl(fd, F_SETFL, status_flags & ~O_NONBLOCK);
  return fd;
}

Result<std::string, IoError> read_bounded(int fd, size_t limit, const FileSystem& fs) {
  std::string content;
  char buffer[16384];
  off_t offset = 0;
  for (;;) {
    // One byte past the bound tells a file of exactly `limit` bytes from a
    // longer one.
    const size_t wanted = std::min(sizeof buffer, limit + 1 - content.size());
    const ssize_t n = fs.pread(fd, buffer, wanted, offset);
    if (n < 0) return err(IoError::from_errno(errno));
    if (n == 0) return content;
    content.append(buffer, static_cast<size_t>(n));
    if (content.size() > limit) return err(IoError::from_errno(EFBIG));
    offset += n;
  }
}

Result<std::string, IoError> read_regular_file(const std::string& path, size_t limit, const FileSystem& fs) {
  auto fd = open_regular_file(path, O_RDONLY, fs);
  if (!fd.ok()) return err(std::move(fd).error());
  auto content = read_bounded(*fd, limit, fs);
  (void)fs.close(*fd);
  return content;
}

}  // namespace corvane::files
