#include "fs/atomic_replace.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <random>

namespace corvane::files {

namespace {

IoError last_error() { return IoError::from_errno(errno); }

}  // namespace

std::string parent_directory(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

Result<void, IoError> write_all(int fd, std::string_view text, const FileSystem& fs) {
  while (!text.empty()) {
    const ssize_t written = fs.write(fd, text.data(), text.size());
    if (written < 0) return err(last_error());
    if (written == 0) return err(IoError(IoErrorKind::Other, "failed to write whole buffer"));
    text.remove_prefix(static_cast<size_t>(written));
  }
  return {};
}

void sync_directory(const std::string& path, const FileSystem& fs) {
  const int dir = fs.open(parent_directory(path), O_RDONLY | O_DIRECTORY, 0);
  if (dir < 0) return;
  (void)fs.fsync(dir);
  (void)fs.close(dir);
}

Result<void, IoError> write_temp_file(const std::string& temp_path, std::string_view text, mode_t mode,
                                      const FileSystem& fs) {
  const int fd = fs.open(temp_path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0666);
  if (fd < 0) return err(last_error());
  if (mode != 0) (void)::fchmod(fd, mode);
  Result<void, IoError> result = write_all(fd, text, fs);
  if (result.ok() && fs.fsync(fd) != 0) result = err(last_error());
  if (fs.close(fd) != 0 && result.ok()) result = err(last_error());
  if (!result.ok()) (void)fs.unlink(temp_path);
  return result;
}

std::string unique_sibling_path(const std::string& path, std::string_view tag) {
  static std::atomic<unsigned> counter{0};
  // The pid and the counter keep this process's writers apart; the random
  // part makes the name one that nobody can create in advance, so files
  // planted at predictable names cannot make every attempt fail.
  uint64_t random = 0;
  if (::getrandom(&random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
    random = (static_cast<uint64_t>(std::random_device{}()) << 32) ^ std::random_device{}();
  }
  char suffix[17];
  std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(random));
  return path + "." + std::string(tag) + "-" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1)) +
         "-" + suffix;
}

Result<void, IoError> replace_file_atomically(const std::string& path, const std::string& temp_path,
                                              std::string_view text, mode_t mode, const FileSystem& fs) {
  if (auto written = write_temp_file(temp_path, text, mode, fs); !written.ok()) return written;
  if (fs.rename(temp_path, path) != 0) {
    IoError error = last_error();
    (void)fs.unlink(temp_path);
    return err(std::move(error));
  }
  sync_directory(path, fs);
  return {};
}

Result<std::string, IoError> resolve_links(const std::string& path) {
  // As many as the system follows itself before it gives up.
  constexpr int kMaxLinks = 40;
  std::string current = path;
  for (int followed = 0;; ++followed) {
    struct stat status {};
    if (::lstat(current.c_str(), &status) != 0) {
      if (errno == ENOENT) return current;
      return err(last_error());
    }
    if (!S_ISLNK(status.st_mode)) return current;
    if (followed == kMaxLinks) return err(IoError::from_errno(ELOOP));
    std::string target(static_cast<size_t>(status.st_size > 0 ? status.st_size : 255) + 1, '\0');
    for (;;) {
      const ssize_t n = ::readlink(current.c_str(), target.data(), target.size());
      if (n < 0) return err(last_error());
      if (static_cast<size_t>(n) < target.size()) {
        target.resize(static_cast<size_t>(n));
        break;
      }
      target.resize(target.size() * 2);
    }
    if (target.empty()) return err(IoError::from_errno(ENOENT));
    current = target.front() == '/' ? target : parent_directory(current) + "/" + target;
  }
}

Result<void, IoError> replace_file_through_links(const std::string& path, std::string_view text,
                                                 const FileSystem& fs) {
  auto target = resolve_links(path);
  if (!target.ok()) return err(std::move(target).error());
  struct stat status {};
  const mode_t mode = fs.stat(*target, &status) == 0 ? (status.st_mode & 07777) : 0;
  return replace_file_atomically(*target, unique_sibling_path(*target, "tmp"), text, mode, fs);
}

}  // namespace corvane::files
