#include "metadata/metadata_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>

#include "metadata/json.hpp"
#include "fs/private_files.hpp"
#include "metadata/messages.hpp"
#include "util/path_join.hpp"
#include "util/text.hpp"

namespace corvane::metadata {

namespace {

IoError last_error() { return IoError::from_errno(errno); }

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

}  // namespace

std::string metadata_file_path(const std::string& app_data_path) {
  return util::join_path(app_data_path, kFileName);
}

bool acquire_metadata_lock(int fd, const LockSchedule& schedule, const files::FileSystem& fs) {
  const auto start = fs.now();
  auto delay = schedule.first_delay;
  for (;;) {
    if (fs.now() - start >= schedule.timeout) return false;
    if (fs.try_lock_exclusive(fd) == 0) return true;
    fs.sleep_for(delay);
    delay = std::min(delay * 2, schedule.max_delay);
  }
}

MetadataFile::~MetadataFile() {
  if (fd_ >= 0) (void)fs_->close(fd_);
}

Result<std::string, IoError> MetadataFile::read_all() const {
  std::string content;
  char buffer[16384];
  off_t offset = 0;
  for (;;) {
    const ssize_t n = fs_->pread(fd_, buffer, sizeof buffer, offset);
    if (n < 0) return err(last_error());
    if (n == 0) return content;
    content.append(buffer, static_cast<size_t>(n));
    offset += n;
  }
}

Result<MetadataFile, IoError> open_for_reading(const std::string& path, const files::FileSystem& fs) {
  const int fd = fs.open(path, O_RDONLY, 0);
  if (fd < 0) return err(last_error());
  return MetadataFile(fd, fs);
}

Result<MetadataFile, IoError> open_locked(const std::string& path, bool create, const StoreOptions& options) {
  const files::FileSystem& fs = *options.fs;
  const auto start = fs.now();
  for (;;) {
    const int fd = fs.open(path, O_RDWR | (create ? O_CREAT : 0), files::kPrivateFileMode);
    if (fd < 0) return err(last_error());
    MetadataFile file(fd, fs);

    LockSchedule remaining = options.lock;
    remaining.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(options.lock.timeout -
                                                                              (fs.now() - start));
    if (!acquire_metadata_lock(fd, remaining, fs)) {
      return err(IoError::timed_out(std::string(kLockTimeoutMessage)));
    }

    // While we waited, the holder may have renamed a new file over the path;
    // our lock then guards a file nobody reads any more.
    struct stat locked {};
    struct stat current {};
    if (fs.fstat(fd, &locked) != 0) return err(last_error());
    if (fs.stat(path, &current) == 0) {
      if (same_file(locked, current)) return file;
    } else if (errno != ENOENT || !create) {
      return err(last_error());
    }
  }
}

void remove_leftover_temporaries(const std::string& path, const files::FileSystem& fs) {
  const auto slash = path.rfind('/');
  const std::string prefix = path.substr(slash == std::string::npos ? 0 : slash + 1) + ".tmp";
  std::error_code ec;
  for (std::filesystem::directory_iterator it(files::parent_directory(path), ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // The fixed name of earlier versions, and the names of our own.
    if (name == prefix || name.rfind(prefix + "-", 0) == 0) (void)fs.unlink(it->path().string());
  }
}

Result<void, IoError> replace_locked(const std::string& path, const MetadataFile& /*locked*/, std::string_view text,
                                     const files::FileSystem& fs) {
  // A name taken already (a leftover of a crashed writer whose pid has come
  // round again, or anything planted there) is passed over for the next.
  constexpr int kNamesTried = 8;
  Result<void, IoError> replaced = {};
  for (int attempt = 0; attempt < kNamesTried; ++attempt) {
    replaced = files::replace_file_atomically(path, files::unique_sibling_path(path, "tmp"), text,
                                              files::kPrivateFileMode, fs);
    if (replaced.ok() || replaced.error().os_error() != EEXIST) break;
  }
  return replaced;
}

Result<bool, IoError> create_new(const std::string& path, std::string_view text, const files::FileSystem& fs) {
  // Creators take no lock and may race, so each uses a name of its own.
  const std::string temp_path = files::unique_sibling_path(path, "new");
  if (auto written = files::write_temp_file(temp_path, text, files::kPrivateFileMode, fs); !written.ok()) {
    return err(std::move(written).error());
  }

  // link() publishes the complete file only when the name is still free.
  const int linked = fs.link(temp_path, path);
  const int link_errno = errno;
  (void)fs.unlink(temp_path);
  if (linked == 0) {
    files::sync_directory(path, fs);
    return true;
  }
  if (link_errno == EEXIST) return false;
  if (link_errno != EPERM && link_errno != EOPNOTSUPP && link_errno != ENOSYS) {
    return err(IoError::from_errno(link_errno));
  }

  // A file system without hard links: create in place, exclusively.
  const int fd = fs.open(path, O_WRONLY | O_CREAT | O_EXCL, files::kPrivateFileMode);
  if (fd < 0) {
    if (errno == EEXIST) return false;
    return err(last_error());
  }
  (void)::fchmod(fd, files::kPrivateFileMode);
  Result<void, IoError> result = files::write_all(fd, text, fs);
  if (fs.close(fd) != 0 && result.ok()) result = err(last_error());
  if (!result.ok()) return err(std::move(result).error());
  return true;
}

Result<EnvData, IoError> decode_env_data(std::string_view text) {
  if (text.empty()) return EnvData{};
  if (!text::is_valid_utf8(text)) return err(IoError::invalid_data(std::string(kNotUtf8Message)));
  auto parsed = parse_env_data(text);
  if (!parsed.ok()) return err(IoError::invalid_data(std::move(parsed).error()));
  return std::move(parsed).value();
}

}  // namespace corvane::metadata
