#pragma once
// Which file of the log directory takes the next entries: one file a day
// (by UTC date), numbered ones beside it once a file has reached its size
// limit, and only the newest few kept.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace velmora_studio_lib::file_logger {

using TimePoint = std::chrono::system_clock::time_point;

inline constexpr std::string_view kFilePrefix = "velmora-studio-";
inline constexpr std::string_view kFileSuffix = ".log";
inline constexpr std::string_view kNoFileName = "Unable to find available log file name";

// "2025-03-14": the UTC date of the time.
std::string utc_date(TimePoint time);

// "velmora-studio-<date>.log", or "velmora-studio-<date>.<n>.log" for n > 0.
std::string log_file_name(TimePoint day, int n);
// True for a name of the form "velmora-studio-<anything>.log".
bool is_log_file_name(const std::string& name);

// A file takes a line of `line_size` bytes when the line fits under the
// limit, or when the file is empty (a line longer than the limit then fills a
// file of its own); a size that cannot be read counts as room.
bool has_room(const std::filesystem::path& path, uint64_t max_size, uint64_t line_size = 0);

// The first of today's files, numbers 0 to `max_numbered`, that is absent
// or a regular file (through links) that this process may write and that has
// room for the line; kNoFileName when there is none.
corvane::Result<std::filesystem::path, std::string> choose_file(const std::filesystem::path& log_dir,
                                                                TimePoint today, int max_numbered,
                                                                uint64_t max_size, uint64_t line_size = 0);

// Keeps `keep` log files: the first file of `today`, whose records tell how
// the day's start went, and the newest others by modification time. Only
// regular files count, links not followed; other entries of the directory
// are never touched.
void remove_old_files(const std::filesystem::path& log_dir, std::size_t keep, TimePoint today);

}  // namespace velmora_studio_lib::file_logger
