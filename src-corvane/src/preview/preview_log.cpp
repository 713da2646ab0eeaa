#include "preview/preview_log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "fs/append_whole.hpp"
#include "fs/private_files.hpp"
#include "fs/regular_file.hpp"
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

namespace {

// The system's text for an error of the system, else the error's own.
std::string error_text(const IoError& error) {
  return error.os_error() != 0 ? std::string(std::strerror(error.os_error())) : error.to_string();
}

// A link whose target is gone: a new file through it would be made
// wherever it points.
bool is_dangling_link(const std::string& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode) && ::stat(path.c_str(), &status) != 0 &&
         errno == ENOENT;
}

}  // namespace

Result<std::shared_ptr<PreviewLog>, std::string> PreviewLog::open(const std::string& path) {
  // Appending: the threads of a replaced preview may still write through their
  // own handle after this truncation, and must not do so at their old offset.
  constexpr int kFlags = O_WRONLY | O_TRUNC | O_APPEND | O_CLOEXEC;
  const files::FileSystem& fs = files::system_file_system();
  // Opened without waiting, and only as a regular file: a named pipe in its
  // place would hold the start for good, a device would take the output.
  auto opened = files::open_regular_file(path, kFlags, fs);
  if (!opened.ok() && opened.error().os_error() == ENOENT) {
    // The log folder is the backend's own: a link to nothing there gives way
    // to the log, which is never made where the link points.
    if (is_dangling_link(path)) (void)::unlink(path.c_str());
    // Exclusive: a link put at the name meanwhile is not followed either.
    opened = files::open_regular_file(path, kFlags | O_CREAT | O_EXCL, fs, files::kPrivateFileMode);
    // Exactly the owner's, whatever the umask took: the file is our own.
    if (opened.ok()) (void)::fchmod(*opened, files::kPrivateFileMode);
    // A start of the same preview made it meanwhile: it is taken as it is.
    if (!opened.ok() && opened.error().os_error() == EEXIST) opened = files::open_regular_file(path, kFlags, fs);
  }
  if (!opened.ok()) return err(error_text(opened.error()));
  // Owner-only also when it was there already: it holds the app's output. A
  // log kept elsewhere that the name links to keeps its owner's mode.
  files::make_private(path);
  return std::shared_ptr<PreviewLog>(new PreviewLog(*opened));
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
  // A line the disk cuts short is taken off again: the next one must not be
  // joined to its first bytes.
  (void)files::append_whole(fd_, bytes);
}

void forward_lines(const std::shared_ptr<PreviewLog>& log, int fd) {
  process::for_each_line(fd, [&](std::string_view line) {
    if (text::is_valid_utf8(line)) log->write_line(line);
  });
  ::close(fd);
}

}  // namespace corvane::preview
