#include "util/running_backend.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string_view>

namespace corvane::util {
namespace {

constexpr std::string_view kStandalone = "corvane";
constexpr std::string_view kDesktop = "velmora-studio";

// Up to `limit` bytes of a file under /proc (which never blocks); none when
// it cannot be read, as once its process is gone.
std::optional<std::string> read_proc_file(const std::string& path, size_t limit) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buffer[1024];
  while (text.size() < limit) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return text;
}

std::string_view base_name(std::string_view path) {
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

bool is_backend_program(std::string_view name) {
  return name == kStandalone || name.substr(0, kDesktop.size()) == kDesktop;
}

// Whether `pid` names a process, not one of the threads of another: the
// system numbers both from the same ids, and a thread's /proc entry shows
// its process's command line.
bool is_process(uint32_t pid, const std::string& dir) {
  const auto status = read_proc_file(dir + "/status", 4096);
  if (!status) return false;
  constexpr std::string_view kField = "\nTgid:";
  const size_t at = status->find(kField);
  if (at == std::string::npos) return false;
  size_t digits = status->find_first_not_of(" \t", at + kField.size());
  uint64_t group = 0;
  bool any = false;
  for (; digits < status->size() && (*status)[digits] >= '0' && (*status)[digits] <= '9'; ++digits) {
    group = group * 10 + static_cast<uint64_t>((*status)[digits] - '0');
    any = true;
    if (group > UINT32_MAX) return false;
  }
  return any && group == pid;
}

}  // namespace

std::optional<std::string> running_backend_program(uint32_t pid) {
  if (pid == 0) return std::nullopt;
  const std::string dir = "/proc/" + std::to_string(pid);
  struct stat status {};
  if (::stat(dir.c_str(), &status) != 0 || status.st_uid != ::geteuid()) return std::nullopt;
  if (!is_process(pid, dir)) return std::nullopt;
  // A zombie's (and a kernel thread's) command line is empty.
  const auto command_line = read_proc_file(dir + "/cmdline", 8192);
  if (!command_line || command_line->empty()) return std::nullopt;
  const std::string_view first(command_line->c_str());
  if (is_backend_program(base_name(first))) return std::string(base_name(first));
  // The file the process runs, where its first argument names something
  // else (a launcher may set it); the kernel keeps 15 bytes of its name.
  auto comm = read_proc_file(dir + "/comm", 64);
  if (!comm) return std::nullopt;
  while (!comm->empty() && comm->back() == '\n') comm->pop_back();
  if (is_backend_program(*comm)) return *comm;
  return std::nullopt;
}

}  // namespace corvane::util
