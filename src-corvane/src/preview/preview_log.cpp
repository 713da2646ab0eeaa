#include "preview/preview_log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "fs/private_files.hpp"
#include "process/process.hpp"
#include "util/text.hpp"

namespace corvane::preview {

std::string local_timestamp() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char out[32];
  const size_t n = std::strftime(out, sizeof out, "%Y-%m-%d %H:%M:%S", &local);
  return std::string(out, n);
}

std::string preview_log_path(const std::string& app_data_path, const std::string& project_id) {
  return (std::filesystem::path(app_data_path) / kPreviewLogsDir / project_id / kPreviewLogFile).string();
}

Result<std::shared_ptr<PreviewLog>, std::string> PreviewLog::open(const std::string& path) {
  // Appending: the threads of a replaced preview may still write through their
  // own handle after this truncation, and must not do so at their old offset.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, files::kPrivateFileMode);
  if (fd < 0) return err(std::string(std::strerror(errno)));
  // Owner-only also when it was there already: it holds the app's output.
  (void)::fchmod(fd, files::kPrivateFileMode);
  return std::shared_ptr<PreviewLog>(new PreviewLog(fd));
}

PreviewLog::~PreviewLog() { ::close(fd_); }

void PreviewLog::write_header(const std::string& project_id, uint16_t port) {
  write_line("Preview started for project " + project_id + " on port " + std::to_string(port));
}

void PreviewLog::write_line(std::string_view line) {
  std::string entry;
  entry.reserve(line.size() + 24);
  entry += '[';
  entry += local_timestamp();
  entry += "] ";
  entry += line;
  entry += '\n';
  std::lock_guard lock(mutex_);
  write_all(entry);
}

void PreviewLog::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

void forward_lines(const std::shared_ptr<PreviewLog>& log, int fd) {
  process::for_each_line(fd, [&](std::string_view line) {
    if (text::is_valid_utf8(line)) log->write_line(line);
  });
  ::close(fd);
}

}  // namespace corvane::preview
