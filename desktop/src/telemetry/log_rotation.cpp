#include "telemetry/log_rotation.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <system_error>
#include <utility>
#include <vector>

namespace velmora_studio_lib::file_logger {
namespace fs = std::filesystem;

namespace {

std::tm utc_tm(TimePoint time) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  return tm;
}

}  // namespace

bool is_log_file_name(const std::string& name) {
  return name.size() >= kFilePrefix.size() + kFileSuffix.size() && name.starts_with(kFilePrefix) &&
         name.ends_with(kFileSuffix);
}

std::string utc_date(TimePoint time) {
  const std::tm tm = utc_tm(time);
  char text[16];
  std::strftime(text, sizeof text, "%Y-%m-%d", &tm);
  return text;
}

std::string log_file_name(TimePoint day, int n) {
  std::string name(kFilePrefix);
  name += utc_date(day);
  if (n > 0) name += "." + std::to_string(n);
  name += kFileSuffix;
  return name;
}

bool has_room(const fs::path& path, uint64_t max_size, uint64_t line_size) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  return ec || size == 0 || size + line_size <= max_size;
}

corvane::Result<fs::path, std::string> choose_file(const fs::path& log_dir, TimePoint today, int max_numbered,
                                                  uint64_t max_size, uint64_t line_size) {
  for (int n = 0; n <= max_numbered; ++n) {
    fs::path candidate = log_dir / log_file_name(today, n);
    // Only a name that holds nothing, or a file we may append to, is taken:
    // a named pipe there would hold the writer, a device or folder take the
    // log, a dangling link have it made wherever the link points, and a file
    // we may not write (left by a run as another user, or made read-only)
    // fail every open, so the whole day's log would be lost.
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(candidate, ec))) return candidate;
    if (fs::is_regular_file(candidate, ec) && ::faccessat(AT_FDCWD, candidate.c_str(), W_OK, AT_EACCESS) == 0 &&
        has_room(candidate, max_size, line_size)) {
      return candidate;
    }
  }
  return corvane::err(std::string(kNoFileName));
}

void remove_old_files(const fs::path& log_dir, std::size_t keep, TimePoint today) {
  std::error_code ec;
  fs::directory_iterator it(log_dir, ec);
  if (ec) return;
  // The day's first file is kept whatever its age among the others: else a
  // flood of records later in the day would push the start-up's records out.
  const std::string first_of_today = log_file_name(today, 0);
  // Modification times as (seconds, nanoseconds), newest first below.
  std::vector<std::pair<std::pair<time_t, long>, fs::path>> files;
  for (const auto& entry : it) {
    const std::string name = entry.path().filename().string();
    if (!is_log_file_name(name)) continue;
    // The entry itself, never what it links to: a link the user put here
    // (to a log kept elsewhere, to anything) is neither counted among the
    // logs nor removed, whatever its target's age.
    struct stat info {};
    if (::lstat(entry.path().c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    if (name == first_of_today && keep > 0) {
      --keep;
      continue;
    }
    files.emplace_back(std::pair{info.st_mtim.tv_sec, info.st_mtim.tv_nsec}, entry.path());
  }
  if (files.size() <= keep) return;
  std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  for (std::size_t i = keep; i < files.size(); ++i) fs::remove(files[i].second, ec);
}

}  // namespace velmora_studio_lib::file_logger
