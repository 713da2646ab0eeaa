/*
 * Path checks on Linux. canonical resolves a path with realpath, and is_within compares component
 * lists. confirm_unchanged reopens a canonical path without following a final link, then reads the
 * kernel's path for that descriptor to check it still names the same place.
 */
#include "util/contained_path.hpp"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

namespace corvane::util::contained_path {

namespace {

// Empty parts are dropped, so "/a/b/" and "/a/b" split alike into "/", "a", "b".
std::vector<std::string> components(std::string_view path) {
  std::vector<std::string> out;
  for (const auto& part : std::filesystem::path(path)) {
    if (!part.empty()) out.push_back(part.string());
  }
  return out;
}

}  // namespace

Result<std::string, std::string> canonical(const std::string& path) {
  std::unique_ptr<char, decltype(&::free)> resolved(::realpath(path.c_str(), nullptr), &::free);
  if (!resolved) return err(std::string(std::strerror(errno)));
  return std::string(resolved.get());
}

// Compares whole components, so "/srv/data2" is not within "/srv/data" although it shares a text
// prefix. A path equal to its root counts as within, and ".." parts are compared as written, not
// resolved.
bool is_within(std::string_view path, std::string_view root) {
  const auto inner = components(path);
  const auto outer = components(root);
  if (outer.size() > inner.size()) return false;
  for (size_t i = 0; i < outer.size(); ++i) {
    if (inner[i] != outer[i]) return false;
  }
  return true;
}

Result<void, std::string> confirm_unchanged(const std::string& canonical_path) {
  // O_PATH opens without reading, so a FIFO or device cannot block here, and
  // O_NOFOLLOW leaves a final link unresolved so that it shows up below.
  const int fd = ::open(canonical_path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return err(std::string(std::strerror(errno)));
  struct stat st {};
  const bool stat_ok = ::fstat(fd, &st) == 0;
  // Each errno is saved right after its own call, because close and the later calls may overwrite
  // it.
  const int stat_errno = errno;
  char where[PATH_MAX + 1];
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  // Reads at most PATH_MAX bytes with no terminator added, so the string below is built from
  // exactly n bytes.
  const ssize_t n = ::readlink(self.c_str(), where, PATH_MAX);
  const int link_errno = errno;
  ::close(fd);
  // Errors are reported in this order: stat, then a final symbolic link, then readlink.
  if (!stat_ok) return err(std::string(std::strerror(stat_errno)));
  if (S_ISLNK(st.st_mode)) return err(std::string("the path now ends in a symbolic link"));
  if (n < 0) return err(std::string(std::strerror(link_errno)));
  const std::string found(where, static_cast<size_t>(n));
  // Any difference from the expected text fails, for example when a directory on the way has been
  // replaced by a link since canonical ran.
  if (found != canonical_path) return err("the path now leads to " + found);
  return {};
}

}  // namespace corvane::util::contained_path
