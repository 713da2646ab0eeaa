#include "metadata/metadata_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "metadata/json.hpp"
#include "fs/private_files.hpp"
#include "fs/regular_file.hpp"
#include "fs/temporary_files.hpp"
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

Result<std::string, IoError> MetadataFile::read_all() const { return files::read_bounded(fd_, kMaxFileBytes, *fs_); }

Result<MetadataFile, IoError> open_for_reading(const std::string& path, const files::FileSystem& fs) {
  auto fd = files::open_regular_file(path, O_RDONLY, fs);
  if (!fd.ok()) return err(std::move(fd).error());
  return MetadataFile(*fd, fs);
}

Result<MetadataFile, IoError> open_locked(const std::string& path, bool create, const StoreOptions& options) {
  const files::FileSystem& fs = *options.fs;
  const auto start = fs.now();
  for (;;) {
    auto opened = files::open_regular_file(path, O_RDWR | (create ? O_CREAT : 0), fs, files::kPrivateFileMode);
    if (!opened.ok()) return err(std::move(opened).error());
    const int fd = *opened;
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
  const std::string directory = files::parent_directory(path);
  std::error_code ec;
  for (std::filesystem::directory_iterator it(directory, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // The fixed name of earlier versions, and their names after it: only a
    // holder of the lock wrote those.
    if (name == prefix || name.rfind(prefix + "-", 0) == 0) (void)fs.unlink(it->path().string());
  }
  // Today's temporary files serve every whole-file write in the folder,
  // some without this lock: only those of writers that are gone.
  files::remove_abandoned_temporaries(directory, fs);
}

Result<void, IoError> replace_locked(const std::string& path, const MetadataFile& locked, std::string_view text,
                                     const files::FileSystem& fs) {
  auto replaced = files::replace_file_atomically(path, text, files::kPrivateFileMode, fs);
  if (replaced.ok()) return replaced;
  // An app data folder that takes no new file: the locked file itself is
  // rewritten, as the lock's holder may. Readers may then meet a part.
  const int refused = replaced.error().os_error();
  if (refused == EACCES || refused == EPERM) return files::overwrite_in_place(locked.fd(), text, fs);
  return replaced;
}

Result<bool, IoError> create_new(const std::string& path, std::string_view text, const files::FileSystem& fs) {
  // Creators take no lock and may race; the first complete file wins.
  return files::create_file_exclusively(path, text, files::kPrivateFileMode, fs);
}

Result<EnvData, IoError> decode_env_data(std::string_view text) {
  if (text.empty()) return EnvData{};
  if (!text::is_valid_utf8(text)) return err(IoError::invalid_data(std::string(kNotUtf8Message)));
  auto parsed = parse_env_data(text);
  if (!parsed.ok()) return err(IoError::invalid_data(std::move(parsed).error()));
  return std::move(parsed).value();
}

}  // namespace corvane::metadata
