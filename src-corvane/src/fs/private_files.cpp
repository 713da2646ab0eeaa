#include "fs/private_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "fs/atomic_replace.hpp"

namespace corvane::files {

Result<void, IoError> replace_private_file(const std::string& path, std::string_view text) {
  // A regular file the user made read-only stays as it is, as an overwrite
  // in place would; anything else at the name (a link, a pipe, a socket) is
  // replaced by the rename, never opened.
  struct stat status {};
  if (::lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode)) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    if (fd < 0 && (errno == EACCES || errno == EPERM || errno == EROFS)) return err(IoError::from_errno(errno));
    if (fd >= 0) ::close(fd);
  }
  return replace_file_atomically(path, text, kPrivateFileMode, system_file_system());
}

Result<void, IoError> create_private_directories(const std::string& path) {
  if (path.empty()) return {};
  struct stat status {};
  if (::stat(path.c_str(), &status) == 0) {
    if (S_ISDIR(status.st_mode)) return {};
    return err(IoError::from_errno(ENOTDIR));
  }
  const std::string parent = std::filesystem::path(path).parent_path().string();
  if (!parent.empty() && parent != path) {
    if (auto made = create_private_directories(parent); !made.ok()) return made;
  }
  if (::mkdir(path.c_str(), kPrivateDirectoryMode) != 0) {
    if (errno == EEXIST && ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) return {};
    return err(IoError::from_errno(errno));
  }
  // The umask may have taken the owner's own bits.
  (void)::chmod(path.c_str(), kPrivateDirectoryMode);
  return {};
}

Result<void, IoError> create_private_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kPrivateFileMode);
  if (fd < 0) {
    if (errno == EEXIST) return {};
    return err(IoError::from_errno(errno));
  }
  (void)::fchmod(fd, kPrivateFileMode);
  ::close(fd);
  return {};
}

void make_private(const std::string& path) {
  // Opened without following a link, so the mode changed is the one of the
  // entry looked at, never of what a link planted meanwhile points to.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return;
  struct stat status {};
  // A file with a second name may be that name's, outside the data folder:
  // its mode is not ours to narrow.
  if (::fstat(fd, &status) == 0 && status.st_uid == ::geteuid() &&
      (S_ISDIR(status.st_mode) || (S_ISREG(status.st_mode) && status.st_nlink == 1))) {
    const mode_t keep = S_ISDIR(status.st_mode) ? kPrivateDirectoryMode : kPrivateFileMode;
    const mode_t mode = status.st_mode & 07777;
    if ((mode & ~keep) != 0) (void)::fchmod(fd, mode & keep);
  }
  ::close(fd);
}

void make_entries_private(const std::string& dir, bool (*wanted)(const std::string& name)) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (wanted == nullptr || wanted(name)) make_private(it->path().string());
  }
}

}  // namespace corvane::files
