#include "fs/temporary_files.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <random>

namespace corvane::files {

namespace {

constexpr size_t kRandomDigits = 16;

uint64_t random_bits() {
  uint64_t random = 0;
  if (::getrandom(&random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
    random = (static_cast<uint64_t>(std::random_device{}()) << 32) ^ std::random_device{}();
  }
  return random;
}

// Reads a decimal number at the front of `text`, which must then go on with
// `separator` (or end, when separator is '\0'); advances past both.
template <class T>
bool take_number(std::string_view& text, char separator, T& out) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  if (ec != std::errc() || end == text.data()) return false;
  text.remove_prefix(static_cast<size_t>(end - text.data()));
  if (separator == '\0') return true;
  if (text.empty() || text.front() != separator) return false;
  text.remove_prefix(1);
  return true;
}

bool is_random_part(std::string_view text) {
  if (text.size() != kRandomDigits) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

bool process_has_ended(pid_t pid) { return pid <= 0 || (::kill(pid, 0) != 0 && errno == ESRCH); }

// ".corvane-tmp-<pid>-<start>-<n>-<hex>": gone when the pid has ended or now
// names a process that started at another time (the pid came round again).
bool abandoned_current_name(std::string_view rest) {
  pid_t pid = 0;
  uint64_t start = 0;
  unsigned n = 0;
  if (!take_number(rest, '-', pid) || !take_number(rest, '-', start) || !take_number(rest, '-', n) ||
      !is_random_part(rest)) {
    return false;
  }
  if (process_has_ended(pid)) return true;
  if (start == 0) return false;  // written without a known start: the pid alone decides
  const auto now = process_start_time(pid);
  return now && *now != start;
}

// "<target>.<tag>-<pid>-<n>-<hex>" of earlier versions. Those carry no start
// time; this version never makes them, so one with our own pid is a dead
// writer's whose pid we now have.
bool abandoned_earlier_name(std::string_view name) {
  for (std::string_view tag : {".tmp-", ".new-", ".part-"}) {
    for (size_t at = name.find(tag); at != std::string_view::npos; at = name.find(tag, at + 1)) {
      std::string_view rest = name.substr(at + tag.size());
      pid_t pid = 0;
      unsigned n = 0;
      if (!take_number(rest, '-', pid) || !take_number(rest, '-', n) || !is_random_part(rest)) continue;
      return pid == ::getpid() || process_has_ended(pid);
    }
  }
  return false;
}

}  // namespace

std::optional<uint64_t> process_start_time(pid_t pid) {
  const std::string path = "/proc/" + std::to_string(pid) + "/stat";
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  char buffer[1024];
  ssize_t n;
  do {
    n = ::read(fd, buffer, sizeof buffer - 1);
  } while (n < 0 && errno == EINTR);
  ::close(fd);
  if (n <= 0) return std::nullopt;
  std::string_view text(buffer, static_cast<size_t>(n));
  // "pid (comm) state ppid ...": the command name may hold anything, so the
  // fields are counted from its closing parenthesis. The start time is
  // field 22; the state after ") " is field 3.
  const size_t close = text.rfind(')');
  if (close == std::string_view::npos) return std::nullopt;
  text.remove_prefix(close + 1);
  for (int field = 2; field < 22; ++field) {
    const size_t space = text.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    text.remove_prefix(space + 1);
  }
  uint64_t start = 0;
  if (!take_number(text, '\0', start)) return std::nullopt;
  return start;
}

std::string temporary_name(pid_t pid, uint64_t start, unsigned n, uint64_t random) {
  char random_text[kRandomDigits + 1];
  std::snprintf(random_text, sizeof random_text, "%016llx", static_cast<unsigned long long>(random));
  return std::string(kTemporaryPrefix) + std::to_string(pid) + "-" + std::to_string(start) + "-" +
         std::to_string(n) + "-" + random_text;
}

std::string temporary_path_in(const std::string& directory) {
  static std::atomic<unsigned> counter{0};
  // Read afresh: a forked child is another writer than its parent.
  const pid_t pid = ::getpid();
  const std::string name = temporary_name(pid, process_start_time(pid).value_or(0), counter.fetch_add(1), random_bits());
  if (directory.empty() || directory == ".") return name;
  return directory.back() == '/' ? directory + name : directory + "/" + name;
}

bool is_abandoned_temporary(std::string_view name) {
  if (name.starts_with(kTemporaryPrefix)) return abandoned_current_name(name.substr(kTemporaryPrefix.size()));
  return abandoned_earlier_name(name);
}

void remove_abandoned_temporaries(const std::string& directory, const FileSystem& fs) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(directory, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (is_abandoned_temporary(name)) (void)fs.unlink(it->path().string());
  }
}

}  // namespace corvane::files
