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

}  // namespace corvane::files
