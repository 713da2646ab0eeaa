#include "shell/plugins/fs/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "shell/plugins/common/fd.hpp"

namespace velmora_studio_lib::shell::plugins::fs {
namespace {

using common::Fd;

std::string failure(const std::string& what, const std::string& path) {
  return what + " " + path + ": " + std::error_code(errno, std::generic_category()).message();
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

corvane::Result<std::string, std::string> read_file(const std::string& path, const common::PathScope& scope) {
  auto resolved = common::resolve_path(path);
  if (!resolved) return corvane::err(common::forbidden_path(path));
  if (!scope.allows(*resolved)) return corvane::err(common::forbidden_path(path));
  // Without O_NONBLOCK, opening a FIFO waits for a writer that may never
  // come, and the worker waits with it.
  Fd fd(::open(resolved->c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return corvane::err(failure("cannot read", path));
  struct stat info{};
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return corvane::err("not a file: " + path);
  std::string content;
  content.reserve(static_cast<size_t>(info.st_size));
  char buffer[64 * 1024];
  while (true) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return corvane::err(failure("cannot read", path));
    if (n == 0) return content;
    content.append(buffer, static_cast<size_t>(n));
  }
}

corvane::Result<void, std::string> write_file(const std::string& path, std::string_view bytes,
                                              const WriteOptions& options, const common::PathScope& scope) {
  auto resolved = common::resolve_path(path);
  if (!resolved) return corvane::err(common::forbidden_path(path));
  if (!scope.allows(*resolved)) return corvane::err(common::forbidden_path(path));
  // O_NONBLOCK: a FIFO without a reader is refused instead of waited for.
  int flags = O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | (options.append ? O_APPEND : O_TRUNC);
  if (options.create || options.create_new) flags |= O_CREAT;
  if (options.create_new) flags |= O_EXCL;
  // A link at the end that led nowhere when the path was resolved would lead
  // out of the scope on creation; O_NOFOLLOW refuses it.
  Fd fd(::open(resolved->c_str(), flags, 0644));
  if (!fd) return corvane::err(failure("cannot write", path));
  struct stat info{};
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return corvane::err("not a file: " + path);
  for (size_t written = 0; written < bytes.size();) {
    const ssize_t n = ::write(fd.get(), bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return corvane::err(failure("cannot write", path));
    written += static_cast<size_t>(n);
  }
  return {};
}

}  // namespace velmora_studio_lib::shell::plugins::fs
