#include "fs/atomic_replace.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>

#include "fs/regular_file.hpp"
#include "fs/temporary_files.hpp"

namespace corvane::files {

namespace {

IoError last_error() { return IoError::from_errno(errno); }

// A name taken already (a leftover whose writer's pid has come round again,
// or anything planted there) is passed over for the next.
constexpr int kNamesTried = 8;

// A new temporary file in `directory` holding `text`; its path.
Result<std::string, IoError> make_temp_file(const std::string& directory, std::string_view text, mode_t mode,
                                            const FileSystem& fs) {
  remove_abandoned_temporaries(directory, fs);
  IoError last = IoError::from_errno(EEXIST);
  for (int attempt = 0; attempt < kNamesTried; ++attempt) {
    std::string temp = temporary_path_in(directory);
    auto written = write_temp_file(temp, text, mode, fs);
    if (written.ok()) return temp;
    last = std::move(written).error();
    if (last.os_error() != EEXIST) break;
  }
  return err(std::move(last));
}

// Puts the finished temporary file in place of `path`.
Result<void, IoError> rename_into_place(const std::string& temp, const std::string& path, const FileSystem& fs) {
  if (fs.rename(temp, path) != 0) {
    IoError error = last_error();
    (void)fs.unlink(temp);
    return err(std::move(error));
  }
  sync_directory(path, fs);
  return {};
}

// The exclusive lock of the open file, waited for at most five seconds: a
// lock that another program keeps longer makes the write fail rather than
// hold the start.
bool lock_for_writing(int fd, const FileSystem& fs) {
  const auto start = fs.now();
  while (fs.try_lock_exclusive(fd) != 0) {
    if (fs.now() - start >= std::chrono::seconds(5)) return false;
    fs.sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// The user may change the file's mode while its new text is written (the
// fsync alone can take long): a file made read-only meanwhile stays as it
// is now, as the user wants it, and any other new mode is the one the new
// file `temp` takes over, so the rename never undoes the user's change.
Result<void, IoError> follow_mode_change(int fd, const std::string& target, const std::string& temp, mode_t before,
                                         const FileSystem& fs) {
  struct stat now {};
  if (fs.fstat(fd, &now) != 0) return err(last_error());
  if ((now.st_mode & 07777) == (before & 07777)) return {};
  const int check = fs.open(target, O_WRONLY | O_NONBLOCK | O_NOCTTY, 0);
  if (check < 0) return err(last_error());
  (void)fs.close(check);
  if (::chmod(temp.c_str(), now.st_mode & 07777) != 0) return err(last_error());
  return {};
}

class Descriptor {
 public:
  Descriptor(int fd, const FileSystem& fs) : fd_(fd), fs_(fs) {}
  ~Descriptor() {
    if (fd_ >= 0) (void)fs_.close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
  const FileSystem& fs_;
};

// The text of the file open as `fd` (for writing), read through a second
// descriptor of the same file; none when it cannot be read.
std::optional<std::string> text_of(const std::string& target, int fd, const FileSystem& fs) {
  struct stat written {};
  if (fs.fstat(fd, &written) != 0) return std::nullopt;
  auto reader = open_regular_file(target, O_RDONLY, fs);
  if (!reader.ok()) return std::nullopt;
  Descriptor read_end(*reader, fs);
  struct stat opened {};
  if (fs.fstat(*reader, &opened) != 0 || opened.st_dev != written.st_dev || opened.st_ino != written.st_ino) {
    return std::nullopt;
  }
  auto text = read_bounded(*reader, static_cast<size_t>(written.st_size), fs);
  if (!text.ok()) return std::nullopt;
  return std::move(text).value();
}

// Writes `text` over the file `fd` in place. One that fails half-way (a
// full disk, once the new text grows past the old) would leave the user's
// file cut, and nothing later writes it again: the next start finds a text
// it cannot read or that no longer needs its change. So the old text is
// kept and put back then; it fits in the room it had.
Result<void, IoError> overwrite_or_put_back(const std::string& target, int fd, std::string_view text,
                                            const FileSystem& fs) {
  const std::optional<std::string> before = text_of(target, fd, fs);
  auto written = overwrite_in_place(fd, text, fs);
  if (!written.ok() && before) (void)overwrite_in_place(fd, *before, fs);
  return written;
}

}  // namespace

Result<void, IoError> overwrite_in_place(int fd, std::string_view text, const FileSystem& fs) {
  // The old text is gone only where the new one already stands.
  if (::lseek(fd, 0, SEEK_SET) != 0) return err(last_error());
  if (auto written = write_all(fd, text, fs); !written.ok()) return written;
  if (fs.ftruncate(fd, static_cast<off_t>(text.size())) != 0) return err(last_error());
  if (fs.fsync(fd) != 0) return err(last_error());
  return {};
}

std::string parent_directory(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

Result<void, IoError> write_all(int fd, std::string_view text, const FileSystem& fs) {
  while (!text.empty()) {
    const ssize_t written = fs.write(fd, text.data(), text.size());
    if (written < 0) return err(last_error());
    if (written == 0) return err(IoError(IoErrorKind::Other, "failed to write whole buffer"));
    text.remove_prefix(static_cast<size_t>(written));
  }
  return {};
}

void sync_directory(const std::string& path, const FileSystem& fs) {
  const int dir = fs.open(parent_directory(path), O_RDONLY | O_DIRECTORY, 0);
  if (dir < 0) return;
  (void)fs.fsync(dir);
  (void)fs.close(dir);
}

Result<void, IoError> write_temp_file(const std::string& temp_path, std::string_view text, mode_t mode,
                                      const FileSystem& fs) {
  // Created with its mode, not widened until the fchmod: one who opened it
  // in between would keep reading what is written after.
  const int fd = fs.open(temp_path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, mode != 0 ? mode : 0666);
  if (fd < 0) return err(last_error());
  // Exactly `mode`, whatever the umask took off.
  if (mode != 0) (void)::fchmod(fd, mode);
  Result<void, IoError> result = write_all(fd, text, fs);
  if (result.ok() && fs.fsync(fd) != 0) result = err(last_error());
  if (fs.close(fd) != 0 && result.ok()) result = err(last_error());
  if (!result.ok()) (void)fs.unlink(temp_path);
  return result;
}

Result<void, IoError> replace_file_atomically(const std::string& path, std::string_view text, mode_t mode,
                                              const FileSystem& fs) {
  auto temp = make_temp_file(parent_directory(path), text, mode, fs);
  if (!temp.ok()) return err(std::move(temp).error());
  return rename_into_place(*temp, path, fs);
}

Result<std::string, IoError> resolve_links(const std::string& path) {
  // As many as the system follows itself before it gives up.
  constexpr int kMaxLinks = 40;
  std::string current = path;
  for (int followed = 0;; ++followed) {
    struct stat status {};
    if (::lstat(current.c_str(), &status) != 0) {
      if (errno == ENOENT) return current;
      return err(last_error());
    }
    if (!S_ISLNK(status.st_mode)) return current;
    if (followed == kMaxLinks) return err(IoError::from_errno(ELOOP));
    std::string target(static_cast<size_t>(status.st_size > 0 ? status.st_size : 255) + 1, '\0');
    for (;;) {
      const ssize_t n = ::readlink(current.c_str(), target.data(), target.size());
      if (n < 0) return err(last_error());
      if (static_cast<size_t>(n) < target.size()) {
        target.resize(static_cast<size_t>(n));
        break;
      }
      target.resize(target.size() * 2);
    }
    if (target.empty()) return err(IoError::from_errno(ENOENT));
    current = target.front() == '/' ? target : parent_directory(current) + "/" + target;
  }
}

Result<void, IoError> replace_file_through_links(const std::string& path, std::string_view text,
                                                 const FileSystem& fs) {
  auto target = resolve_links(path);
  if (!target.ok()) return err(std::move(target).error());
  const std::string directory = parent_directory(*target);

  struct stat status {};
  if (fs.stat(*target, &status) != 0) {
    if (errno != ENOENT) return err(last_error());
    // Nothing there yet: a new file, with the bits the umask gives.
    auto temp = make_temp_file(directory, text, 0, fs);
    if (!temp.ok()) return err(std::move(temp).error());
    return rename_into_place(*temp, *target, fs);
  }
  // Looked at before anything is opened: opening a device or a pipe may
  // itself do something, or wait.
  if (S_ISDIR(status.st_mode)) return err(IoError::from_errno(EISDIR));
  if (!S_ISREG(status.st_mode)) return err(not_a_regular_file(status.st_mode));

  // Whether we may write the file is the system's answer to opening it for
  // writing, which changes nothing yet; a rename would replace a file of
  // any mode. The descriptor serves the write in place below.
  const int fd = fs.open(*target, O_WRONLY | O_NONBLOCK | O_NOCTTY, 0);
  if (fd < 0) return err(last_error());
  Descriptor file(fd, fs);
  if (fs.fstat(fd, &status) != 0) return err(last_error());
  if (!S_ISREG(status.st_mode)) return err(not_a_regular_file(status.st_mode));

  auto temp = make_temp_file(directory, text, status.st_mode & 07777, fs);
  if (!temp.ok()) {
    const int refused = temp.error().os_error();
    // The folder takes no new file, the file itself may be written: as an
    // overwrite in place would do. Two such writes at once take turns, so
    // that one cuts the file to its own length only over its own text.
    if (refused == EACCES || refused == EPERM) {
      if (!lock_for_writing(fd, fs)) return err(IoError::from_errno(EWOULDBLOCK));
      return overwrite_or_put_back(*target, fd, text, fs);
    }
    return err(std::move(temp).error());
  }
  if (auto kept = follow_mode_change(fd, *target, *temp, status.st_mode, fs); !kept.ok()) {
    (void)fs.unlink(*temp);
    return kept;
  }
  return rename_into_place(*temp, *target, fs);
}

Result<bool, IoError> create_file_exclusively(const std::string& path, std::string_view text, mode_t mode,
                                              const FileSystem& fs) {
  // Whatever lies there (also what no new file could be made beside, in a
  // read-only folder) is left alone without a try.
  struct stat status {};
  if (::lstat(path.c_str(), &status) == 0) return false;
  auto temp = make_temp_file(parent_directory(path), text, mode, fs);
  if (!temp.ok()) return err(std::move(temp).error());

  // link() publishes the complete file only while the name is free.
  const int linked = fs.link(*temp, path);
  const int link_errno = errno;
  (void)fs.unlink(*temp);
  if (linked == 0) {
    sync_directory(path, fs);
    return true;
  }
  if (link_errno == EEXIST) return false;
  if (link_errno != EPERM && link_errno != EOPNOTSUPP && link_errno != ENOSYS) {
    return err(IoError::from_errno(link_errno));
  }

  // A file system without hard links: create in place, exclusively. A
  // failure half-way leaves a cut file there; it is removed again so that
  // the next creation starts afresh.
  const int fd = fs.open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, mode != 0 ? mode : 0666);
  if (fd < 0) {
    if (errno == EEXIST) return false;
    return err(last_error());
  }
  if (mode != 0) (void)::fchmod(fd, mode);
  Result<void, IoError> result = write_all(fd, text, fs);
  if (result.ok() && fs.fsync(fd) != 0) result = err(last_error());
  if (fs.close(fd) != 0 && result.ok()) result = err(last_error());
  if (!result.ok()) {
    (void)fs.unlink(path);
    return err(std::move(result).error());
  }
  return true;
}

Result<bool, IoError> create_file_through_links(const std::string& path, std::string_view text,
                                                const FileSystem& fs) {
  auto target = resolve_links(path);
  if (!target.ok()) return err(std::move(target).error());
  return create_file_exclusively(*target, text, 0, fs);
}

}  // namespace corvane::files
