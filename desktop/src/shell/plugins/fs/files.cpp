#include "shell/plugins/fs/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

#include "fs/atomic_replace.hpp"
#include "fs/temporary_files.hpp"
#include "shell/plugins/common/fd.hpp"

namespace velmora_studio_lib::shell::plugins::fs {
namespace {

using common::Fd;

// Owner only, whatever the umask; never executable.
constexpr mode_t kWrittenMode = 0600;

std::string failure_of(int error, const std::string& what, const std::string& path) {
  return what + " " + path + ": " + std::error_code(error, std::generic_category()).message();
}

std::string failure(const std::string& what, const std::string& path) { return failure_of(errno, what, path); }

corvane::Result<void, int> write_all(int fd, std::string_view bytes) {
  for (size_t written = 0; written < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return corvane::err(errno);
    written += static_cast<size_t>(n);
  }
  return {};
}

// Fills the new file: the old file's bytes first when `old_path` is given,
// then `bytes`, durably; the error number on failure.
corvane::Result<void, int> fill(int fd, const std::string& old_path, std::string_view bytes) {
  if (::fchmod(fd, kWrittenMode) != 0) return corvane::err(errno);
  if (!old_path.empty()) {
    Fd old(::open(old_path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (!old) return corvane::err(errno);
    struct stat info{};
    if (::fstat(old.get(), &info) != 0) return corvane::err(errno);
    if (!S_ISREG(info.st_mode)) return corvane::err(EINVAL);
    char buffer[64 * 1024];
    while (true) {
      const ssize_t n = ::read(old.get(), buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return corvane::err(errno);
      if (n == 0) break;
      if (auto copied = write_all(fd, std::string_view(buffer, static_cast<size_t>(n))); !copied) return copied;
    }
  }
  if (auto written = write_all(fd, bytes); !written) return written;
  if (::fsync(fd) != 0) return corvane::err(errno);
  return {};
}

bool boolean(const nlohmann::json& options, const char* key, bool fallback) {
  if (!options.is_object() || !options.contains(key) || !options[key].is_boolean()) return fallback;
  return options[key].get<bool>();
}

}  // namespace

WriteOptions write_options_from_json(const nlohmann::json& options) {
  WriteOptions parsed;
  parsed.append = boolean(options, "append", parsed.append);
  parsed.create = boolean(options, "create", parsed.create);
  parsed.create_new = boolean(options, "createNew", parsed.create_new);
  return parsed;
}

std::string too_large_to_read(std::uint64_t bytes, std::size_t limit, const std::string& path) {
  return "too large to read: " + std::to_string(bytes) + " bytes, more than " + std::to_string(limit) + ": " + path;
}

corvane::Result<std::string, std::string> read_file(const std::string& path, const common::PathScope& scope,
                                                    std::size_t max_bytes) {
  auto resolved = common::resolve_path(path);
  if (!resolved) return corvane::err(common::forbidden_path(path));
  if (!scope.allows(*resolved)) return corvane::err(common::forbidden_path(path));
  // Without O_NONBLOCK, opening a FIFO waits for a writer that may never
  // come, and the worker waits with it.
  Fd fd(::open(resolved->c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return corvane::err(failure("cannot read", path));
  struct stat info{};
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return corvane::err("not a file: " + path);
  if (static_cast<std::uint64_t>(info.st_size) > max_bytes) {
    return corvane::err(too_large_to_read(static_cast<std::uint64_t>(info.st_size), max_bytes, path));
  }
  std::string content;
  content.reserve(static_cast<size_t>(info.st_size));
  char buffer[64 * 1024];
  while (true) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return corvane::err(failure("cannot read", path));
    if (n == 0) return content;
    // A file that grows while it is read stops at the bound as well.
    if (content.size() + static_cast<size_t>(n) > max_bytes) {
      return corvane::err(too_large_to_read(content.size() + static_cast<size_t>(n), max_bytes, path));
    }
    content.append(buffer, static_cast<size_t>(n));
  }
}

corvane::Result<void, std::string> write_file(const std::string& path, std::string_view bytes,
                                              const WriteOptions& options, const common::PathScope& scope) {
  auto resolved = common::resolve_path(path);
  if (!resolved) return corvane::err(common::forbidden_path(path));
  if (!scope.allows(*resolved)) return corvane::err(common::forbidden_path(path));
  const std::string target = resolved->string();
  struct stat old{};
  const bool exists = ::lstat(target.c_str(), &old) == 0;
  if (!exists && errno != ENOENT) return corvane::err(failure("cannot write", path));
  // A link at the end that led nowhere when the path was resolved would lead
  // out of the scope; a FIFO or a device is no file to replace.
  if (exists && !S_ISREG(old.st_mode)) return corvane::err("not a file: " + path);
  if (exists && options.create_new) return corvane::err(failure_of(EEXIST, "cannot write", path));
  if (!exists && !options.create && !options.create_new) {
    return corvane::err(failure_of(ENOENT, "cannot write", path));
  }

  const std::string folder = corvane::files::parent_directory(target);
  // What an earlier write killed half-way left here goes first.
  corvane::files::remove_abandoned_temporaries(folder);
  const std::string temp = corvane::files::temporary_path_in(folder);
  Fd out(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kWrittenMode));
  if (!out) return corvane::err(failure("cannot write", path));
  auto written = fill(out.get(), exists && options.append ? target : std::string(), bytes);
  if (written && ::close(out.release()) != 0) written = corvane::err(errno);
  if (!written) {
    ::unlink(temp.c_str());
    return corvane::err(failure_of(written.error(), "cannot write", path));
  }
  // A new name is taken only while it is free; any other write replaces
  // whatever regular file holds the name by then.
  const int published = options.create_new ? ::link(temp.c_str(), target.c_str())
                                           : ::rename(temp.c_str(), target.c_str());
  const int published_errno = errno;
  if (options.create_new || published != 0) ::unlink(temp.c_str());
  if (published != 0) return corvane::err(failure_of(published_errno, "cannot write", path));
  return {};
}

}  // namespace velmora_studio_lib::shell::plugins::fs
