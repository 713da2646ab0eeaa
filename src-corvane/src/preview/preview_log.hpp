#pragma once
// The log file of one preview server: a header line, then every output line
// of the preview with its local time, written by the two forwarding threads
// through one shared handle.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace corvane::preview {

// "%Y-%m-%d %H:%M:%S" in local time, e.g. "2025-03-01 14:05:09".
std::string local_timestamp();

// Where each project's preview log lies in the app data folder.
inline constexpr std::string_view kPreviewLogsDir = "preview_logs";
inline constexpr std::string_view kPreviewLogFile = "preview.log";

// `<app data>/preview_logs/<project id>/preview.log`.
std::string preview_log_path(const std::string& app_data_path, const std::string& project_id);

class PreviewLog {
 public:
  // Opens `path` for writing, created or truncated, with mode 0600; every
  // write goes to the file's end. The error is the system error's text.
  static Result<std::shared_ptr<PreviewLog>, std::string> open(const std::string& path);
  ~PreviewLog();
  PreviewLog(const PreviewLog&) = delete;
  PreviewLog& operator=(const PreviewLog&) = delete;

  // "[<timestamp>] Preview started for project <P> on port <port>".
  void write_header(const std::string& project_id, uint16_t port);
  // "[<timestamp>] <line>", written whole under the log's mutex so that the
  // lines of the two streams never interleave. Write failures are ignored:
  // the preview must keep running when its log cannot be written.
  void write_line(std::string_view line);

 private:
  explicit PreviewLog(int fd) : fd_(fd) {}
  void write_all(std::string_view bytes);

  std::mutex mutex_;
  int fd_;
};

// Copies the preview's output from `fd` into the log, one log line per output
// line, until end of file; then closes `fd`. Reads through an 8 KiB buffer;
// a line that is not UTF-8 text is skipped, a last line without its line feed
// is still logged.
void forward_lines(const std::shared_ptr<PreviewLog>& log, int fd);

}  // namespace corvane::preview
