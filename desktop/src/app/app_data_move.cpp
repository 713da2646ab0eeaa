#include "app/app_data_move.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <utility>
#include <vector>

#include "app/events/app_events.hpp"
#include "app/global_database_contents.hpp"
#include "app/setup.hpp"
#include "core/cells.hpp"
#include "fs/private_files.hpp"
#include "metadata/metadata_file.hpp"
#include "metadata/options.hpp"
#include "util/io_error.hpp"
#include "util/logging.hpp"
#include "util/text.hpp"

namespace velmora_studio_lib {
namespace {

namespace fs = std::filesystem;
using Outcome = corvane::Result<void, std::string>;
constexpr const char* kTarget = "velmora_studio_lib";

std::string debug_path(const fs::path& path) { return corvane::text::quote(path.string()); }
std::string os_error(int error_number) { return corvane::os_error_text(error_number); }

// Whether the entry can be queried at all, links followed (an entry that
// cannot counts as absent).
bool entry_exists(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

// Whether anything, a dangling link included, lies at `path`.
bool entry_present(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

bool real_directory(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }
  // Closes now; the close's own failure (a write the file system could not
  // complete) is returned as an error number.
  int close() {
    const int result = fd_ >= 0 && ::close(fd_) != 0 ? errno : 0;
    fd_ = -1;
    return result;
  }

 private:
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int fd_;
};

int fault_at(const MoveFaultPoint& fault_point, std::string_view point, const fs::path& path) {
  return fault_point ? fault_point(point, path) : 0;
}

// ---- the copy --------------------------------------------------------------

void left_out(const fs::path& path, const std::string& why) {
  CORVANE_WARN(kTarget, kLeftOutWarning, debug_path(path), ": ", why);
}

Outcome write_failed(const fs::path& path, int error_number) {
  return corvane::err("Cannot copy to " + debug_path(path) + ": " + os_error(error_number));
}

// An entry of the former tree that is there but cannot be read: the user's
// data (a project's database left root's by a run under sudo, say), which
// the move must not go on without.
Outcome read_failed(const fs::path& path, int error_number) {
  return corvane::err("Cannot read " + debug_path(path) + ": " + os_error(error_number));
}

// Whether a failure to reach an entry says it is not there: gone since it
// was listed, or a link that leads nowhere or loops. Anything else (no
// permission, an input error) leaves an entry that is there unread.
bool leads_nowhere(int error_number) {
  return error_number == ENOENT || error_number == ENOTDIR || error_number == ELOOP ||
         error_number == ENAMETOOLONG;
}

// A folder as the file system knows it, whatever path or link led to it.
struct FolderId {
  dev_t device;
  ino_t inode;
  bool operator==(const FolderId&) const = default;
};

FolderId folder_id(const struct stat& info) { return {info.st_dev, info.st_ino}; }

// Copies through descriptors. A link stands for what it leads to: a folder
// is copied as a real folder with its contents, a file as a regular file
// with the target's content and mode. Only regular files are opened for
// reading, and without waiting, so that no named pipe or device can hold or
// feed the copy for ever. What is no file or folder (a pipe, a socket, a
// device), or leads nowhere, is left out; a file or folder that is there
// but cannot be read, and what cannot be written, end the copy, since the
// copy would not be whole.
//
// Without a destination (`to_dir` of -1) it only walks the tree as the copy
// would, opening each file without reading it, and adds up in `size` what
// the copy would write: the copy's first failure to read, and whether the
// copy has room, are found before anything is written.
class Copier {
 public:
  // `say_left_out`: whether what is left out is logged (the walk before
  // the copy leaves that to the copy, lest each be said twice).
  explicit Copier(const MoveFaultPoint& fault_point, bool say_left_out = true, utils::TreeSize* size = nullptr,
                  std::uint64_t block = 1)
      : fault_point_(fault_point),
        say_left_out_(say_left_out),
        buffer_(1 << 16),
        size_(size),
        block_(block == 0 ? 1 : block) {}

  // The tree under the open folder `from_dir` into the open folder `to_dir`.
  Outcome tree(int from_dir, const fs::path& from_path, int to_dir, const fs::path& to_path) {
    struct stat from_info {};
    struct stat to_info {};
    if (::fstat(from_dir, &from_info) != 0) return read_failed(from_path, errno);
    if (to_dir >= 0 && ::fstat(to_dir, &to_info) != 0) return write_failed(to_path, errno);
    return within(from_info, to_dir >= 0 ? &to_info : nullptr,
                  [&] { return entries(from_dir, from_path, to_dir, to_path); });
  }

 private:
  bool walking_only(int to_dir) const { return to_dir < 0; }

  void note_left_out(const fs::path& path, const std::string& why) const {
    if (say_left_out_) left_out(path, why);
  }

  // Runs `walk` with the two folders on the current path of the walk: a
  // link back to one of them would otherwise copy without end.
  template <typename Walk>
  Outcome within(const struct stat& from_info, const struct stat* to_info, Walk walk) {
    walked_.push_back(folder_id(from_info));
    if (to_info) being_made_.push_back(folder_id(*to_info));
    Outcome result = walk();
    walked_.pop_back();
    if (to_info) being_made_.pop_back();
    return result;
  }

  bool on(const std::vector<FolderId>& path, const FolderId& id) const {
    return std::find(path.begin(), path.end(), id) != path.end();
  }

  Outcome entries(int from_dir, const fs::path& from_path, int to_dir, const fs::path& to_path) {
    const int listing_fd = ::dup(from_dir);
    DIR* listing = listing_fd >= 0 ? ::fdopendir(listing_fd) : nullptr;
    if (listing == nullptr) {
      const int error_number = errno;
      if (listing_fd >= 0) ::close(listing_fd);
      return read_failed(from_path, error_number);
    }
    Outcome result;
    while (result) {
      errno = 0;
      const dirent* entry = ::readdir(listing);
      if (entry == nullptr) {
        if (errno != 0) result = read_failed(from_path, errno);
        break;
      }
      const std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      result = one(from_dir, from_path / name, to_dir, to_path / name);
    }
    ::closedir(listing);
    return result;
  }

  Outcome one(int from_dir, const fs::path& from, int to_dir, const fs::path& to) {
    const std::string name = from.filename().string();
    struct stat info {};
    if (::fstatat(from_dir, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
      if (!leads_nowhere(errno)) return read_failed(from, errno);
      note_left_out(from, os_error(errno));
      return {};
    }
    const bool link = S_ISLNK(info.st_mode);
    // A link whose target is gone, or a loop of links, has nothing to copy.
    if (link && ::fstatat(from_dir, name.c_str(), &info, 0) != 0) {
      if (!leads_nowhere(errno)) return read_failed(from, errno);
      note_left_out(from, "the link cannot be followed: " + os_error(errno));
      return {};
    }
    if (S_ISDIR(info.st_mode)) return folder(from_dir, from, to_dir, to);
    if (S_ISREG(info.st_mode)) return file(from_dir, from, to_dir, to);
    note_left_out(from, link ? "the link leads to neither a file nor a folder" : "neither a file, a folder nor a link");
    return {};
  }

  Outcome folder(int from_dir, const fs::path& from, int to_dir, const fs::path& to) {
    const std::string name = from.filename().string();
    Fd in(::openat(from_dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat in_info {};
    if (!in.ok() || ::fstat(in.get(), &in_info) != 0) {
      if (!leads_nowhere(errno)) return read_failed(from, errno);
      note_left_out(from, os_error(errno));
      return {};
    }
    if (on(walked_, folder_id(in_info))) {
      note_left_out(from, "it leads back to a folder the copy is already in");
      return {};
    }
    // A link to the data directory would otherwise copy the copy itself
    // while it grows.
    if (on(being_made_, folder_id(in_info))) {
      note_left_out(from, "it leads into the copy being made");
      return {};
    }
    if (walking_only(to_dir)) {
      counted(0);
      return within(in_info, nullptr, [&] { return entries(in.get(), from, -1, to); });
    }
    if (::mkdirat(to_dir, name.c_str(), corvane::files::kPrivateDirectoryMode) != 0) return write_failed(to, errno);
    Fd out(::openat(to_dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat out_info {};
    if (!out.ok() || ::fstat(out.get(), &out_info) != 0) return write_failed(to, errno);
    // Exactly 0700 whatever the umask: the copy must stay writable until it
    // has been moved into place, and the data directory is its user's alone.
    if (::fchmod(out.get(), corvane::files::kPrivateDirectoryMode) != 0) return write_failed(to, errno);
    return within(in_info, &out_info, [&] { return entries(in.get(), from, out.get(), to); });
  }

  Outcome file(int from_dir, const fs::path& from, int to_dir, const fs::path& to) {
    const std::string name = from.filename().string();
    // O_NONBLOCK: should the entry, or what its link leads to, have become
    // a named pipe since it was looked at, the open must not wait for a
    // writer; what was opened is looked at again below.
    Fd in(::openat(from_dir, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!in.ok()) {
      if (!leads_nowhere(errno)) return read_failed(from, errno);
      note_left_out(from, os_error(errno));
      return {};
    }
    struct stat info {};
    if (::fstat(in.get(), &info) != 0) return read_failed(from, errno);
    if (!S_ISREG(info.st_mode)) {
      note_left_out(from, "neither a file, a folder nor a link to one");
      return {};
    }
    if (walking_only(to_dir)) {
      counted(static_cast<std::uint64_t>(info.st_size));
      return {};
    }
    Fd out(::openat(to_dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    corvane::files::kPrivateFileMode));
    if (!out.ok()) return write_failed(to, errno);
    while (true) {
      int read_error = fault_at(fault_point_, "read", from);
      ssize_t got = -1;
      if (read_error == 0) {
        got = ::read(in.get(), buffer_.data(), buffer_.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) read_error = errno;
      }
      if (read_error != 0) return read_failed(from, read_error);
      if (got == 0) break;
      for (ssize_t done = 0; done < got;) {
        if (const int failure = fault_at(fault_point_, "write", to); failure != 0) return write_failed(to, failure);
        const ssize_t put = ::write(out.get(), buffer_.data() + done, static_cast<size_t>(got - done));
        if (put < 0 && errno == EINTR) continue;
        if (put < 0) return write_failed(to, errno);
        done += put;
      }
    }
    if (::fchmod(out.get(), info.st_mode & 07777) != 0) return write_failed(to, errno);
    if (const int failure = out.close(); failure != 0) return write_failed(to, failure);
    return {};
  }

  // One more entry of `bytes` (a folder: none) for the copy to write.
  void counted(std::uint64_t bytes) {
    if (size_ == nullptr) return;
    size_->entries += 1;
    size_->bytes += bytes == 0 ? block_ : (bytes + block_ - 1) / block_ * block_;
  }

  const MoveFaultPoint& fault_point_;
  const bool say_left_out_;
  std::vector<char> buffer_;
  utils::TreeSize* size_;
  std::uint64_t block_;
  // The folders on the current path of the walk, in the former tree (as
  // reached, through links or not) and in the copy.
  std::vector<FolderId> walked_;
  std::vector<FolderId> being_made_;
};

// ---- moving the finished copy into place ------------------------------------

// One entry moved into the current directory: where it lies now, where it
// came from in the staging folder, and the second link kept to what it
// replaced (empty where nothing lay there).
struct Placed {
  fs::path target;
  fs::path staged;
  fs::path backup;
};

Outcome place_failed(const fs::path& target, int error_number) {
  return corvane::err("Cannot move " + debug_path(target) + " into place: " + os_error(error_number));
}

// The entries placed so far, by this start and by any start killed while it
// placed the same copy, kept beside the copy: each is written down before it
// is moved, so that a failed move takes back all of them, not only those of
// the start that failed. A record is three fields, each ended by a NUL (no
// path holds one): the target relative to the current directory, the staged
// path and the backup relative to the staging folder. A record a kill cut
// short is dropped.
class Journal {
 public:
  static corvane::Result<Journal, std::string> open(const fs::path& current, const fs::path& staging) {
    const fs::path path = staging / "placed";
    Journal journal(current, staging,
                    Fd(::open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC,
                              corvane::files::kPrivateFileMode)));
    if (!journal.fd_.ok()) return corvane::err(os_error(errno));
    std::string text;
    std::vector<char> buffer(1 << 16);
    for (ssize_t got; (got = ::read(journal.fd_.get(), buffer.data(), buffer.size())) != 0;) {
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return corvane::err(os_error(errno));
      text.append(buffer.data(), static_cast<size_t>(got));
    }
    size_t whole = 0;  // the length of the complete records
    for (;;) {
      std::string fields[3];
      size_t at = whole;
      bool complete = true;
      for (auto& field : fields) {
        const size_t end = text.find('\0', at);
        if (end == std::string::npos) {
          complete = false;
          break;
        }
        field = text.substr(at, end - at);
        at = end + 1;
      }
      if (!complete) break;
      journal.entries_.push_back({current / fields[0], staging / fields[1],
                                  fields[2].empty() ? fs::path() : staging / fields[2]});
      whole = at;
    }
    // What follows the last whole record is dropped, so that new records
    // are not read as its end.
    if (whole < text.size() && ::ftruncate(journal.fd_.get(), static_cast<off_t>(whole)) != 0) {
      return corvane::err(os_error(errno));
    }
    return journal;
  }

  Outcome add(const Placed& placed) {
    std::string record = placed.target.lexically_relative(current_).string();
    record += '\0';
    record += placed.staged.lexically_relative(staging_).string();
    record += '\0';
    if (!placed.backup.empty()) record += placed.backup.lexically_relative(staging_).string();
    record += '\0';
    for (size_t done = 0; done < record.size();) {
      const ssize_t put = ::write(fd_.get(), record.data() + done, record.size() - done);
      if (put < 0 && errno == EINTR) continue;
      if (put < 0) return place_failed(placed.target, errno);
      done += static_cast<size_t>(put);
    }
    entries_.push_back(placed);
    return {};
  }

  const std::vector<Placed>& entries() const { return entries_; }

 private:
  Journal(fs::path current, fs::path staging, Fd fd)
      : current_(std::move(current)), staging_(std::move(staging)), fd_(std::move(fd)) {}

  fs::path current_;
  fs::path staging_;
  Fd fd_;
  std::vector<Placed> entries_;
};

struct Placement {
  fs::path displaced;  // this start's folder for what the copy replaces
  size_t next_backup = 0;
  Journal& journal;
  const MoveFaultPoint& fault_point;
  fs::path log_dir;  // the current directory's, where this start is logging
  // Set when an entry of another kind stood where the copy brings one: a
  // failure that stays until the user removes that entry.
  bool blocked = false;
};

Outcome place_children(const fs::path& staged_dir, const fs::path& target_dir, Placement& placement);

// Puts the staged entry at `target`: where nothing lies it is renamed
// there; a folder of the same name is merged into; a file or link of the
// same name is replaced (the link itself, never written through), after a
// second link to it was kept, so that a failure later can put it back.
Outcome place_entry(const fs::path& staged, const fs::path& target, Placement& placement) {
  struct stat from {};
  if (::lstat(staged.c_str(), &from) != 0) return place_failed(target, errno);
  struct stat present {};
  if (::lstat(target.c_str(), &present) != 0) {
    if (errno != ENOENT) return place_failed(target, errno);
    if (auto noted = placement.journal.add({target, staged, {}}); !noted) return noted;
    if (const int failure = fault_at(placement.fault_point, "place", target); failure != 0) {
      return place_failed(target, failure);
    }
    if (::rename(staged.c_str(), target.c_str()) != 0) return place_failed(target, errno);
    return {};
  }
  if (S_ISDIR(from.st_mode) && S_ISDIR(present.st_mode)) return place_children(staged, target, placement);
  // The log writer of this start holds its file of the day open: replaced,
  // every record of the session would go to a file no longer in the folder.
  // The former file of the same day stays in the former directory.
  if (S_ISREG(present.st_mode) && target.parent_path() == placement.log_dir) {
    CORVANE_DEBUG(kTarget, "Kept the log file this start writes: ", debug_path(target));
    return {};
  }
  if (S_ISDIR(from.st_mode) || S_ISDIR(present.st_mode)) {
    placement.blocked = true;
    return corvane::err("Cannot move " + debug_path(target) +
                        " into place: the current folder holds another kind of entry there");
  }
  const fs::path backup = placement.displaced / std::to_string(placement.next_backup++);
  if (auto noted = placement.journal.add({target, staged, backup}); !noted) return noted;
  // Without AT_SYMLINK_FOLLOW a link is linked itself, not its target.
  if (::linkat(AT_FDCWD, target.c_str(), AT_FDCWD, backup.c_str(), 0) != 0) return place_failed(target, errno);
  if (const int failure = fault_at(placement.fault_point, "place", target); failure != 0) {
    return place_failed(target, failure);
  }
  if (::rename(staged.c_str(), target.c_str()) != 0) return place_failed(target, errno);
  return {};
}

Outcome place_children(const fs::path& staged_dir, const fs::path& target_dir, Placement& placement) {
  // Listed first: the entries leave the folder as they are placed.
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(staged_dir, ec), end; !ec && it != end; it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  if (ec) return corvane::err("Cannot list the copy at " + debug_path(staged_dir) + ": " + os_error(ec.value()));
  for (const auto& name : names) {
    if (auto placed = place_entry(staged_dir / name, target_dir / name, placement); !placed) return placed;
  }
  return {};
}

void take_back_failed(const fs::path& target, int error_number) {
  CORVANE_WARN(kTarget, "Failed to take back ", debug_path(target), " after a failed app data migration: ",
               os_error(error_number));
}

// Takes back what the copy placed, newest first, whichever start placed it.
// Each step is taken only while it is still to be taken (a record is
// written before its entry moves, and an earlier take-back may have stopped
// part-way), and the copy's entry goes back before what it replaced, so that
// the copy stays whole should a later start complete the move instead.
void take_back(const Journal& journal, const MoveFaultPoint& fault_point) {
  const auto& entries = journal.entries();
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    if (const int failure = fault_at(fault_point, "take back", it->target); failure != 0) {
      take_back_failed(it->target, failure);
      continue;
    }
    if (!entry_present(it->staged) && entry_present(it->target) &&
        ::rename(it->target.c_str(), it->staged.c_str()) != 0) {
      take_back_failed(it->target, errno);
      continue;
    }
    if (!it->backup.empty() && entry_present(it->backup) && !entry_present(it->target) &&
        ::rename(it->backup.c_str(), it->target.c_str()) != 0) {
      take_back_failed(it->target, errno);
    }
  }
}

// ---- the move's own files ----------------------------------------------------

struct MovePaths {
  explicit MovePaths(const fs::path& current_dir, const fs::path& former_dir)
      : current(current_dir),
        former(former_dir),
        staging(current_dir / kMoveStagingFolder),
        tree(staging / "tree"),
        held_database(staging / "database"),
        staged_mark(staging / "complete"),
        done(current_dir / kMoveDoneRecord),
        owed(current_dir / kMoveOwedRecord),
        current_db(current_dir / kDatabaseMarker),
        former_db(former_dir / kDatabaseMarker) {}
  fs::path current, former, staging, tree, held_database, staged_mark, done, owed, current_db, former_db;
};

// The current directory's lock, held while a move is decided and made, so
// that two starts at once neither copy twice nor remove each other's copy.
corvane::Result<Fd, std::string> lock_directory(const fs::path& dir) {
  Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.ok()) return corvane::err("Failed to lock the app data directory: " + os_error(errno));
  while (::flock(fd.get(), LOCK_EX) != 0) {
    if (errno != EINTR) return corvane::err("Failed to lock the app data directory: " + os_error(errno));
  }
  return fd;
}

Outcome remove_staging(const MovePaths& paths, const MoveOptions& options) {
  std::error_code mark_ec;
  // The mark first: a start stopped while the rest is removed must not take
  // what is left for a finished copy and place it. Never through a link.
  if (real_directory(paths.staging)) fs::remove_all(paths.staged_mark, mark_ec);
  if (mark_ec) {
    return corvane::err("Failed to remove the staging folder " + debug_path(paths.staging) + ": " +
                        os_error(mark_ec.value()));
  }
  if (const int failure = fault_at(options.fault_point, "discard", paths.staging); failure != 0) {
    return corvane::err("Failed to remove the staging folder " + debug_path(paths.staging) + ": " + os_error(failure));
  }
  std::error_code ec;
  fs::remove_all(paths.staging, ec);  // links inside are removed, not followed
  if (ec) {
    return corvane::err("Failed to remove the staging folder " + debug_path(paths.staging) + ": " +
                        os_error(ec.value()));
  }
  return {};
}

Outcome create_mark(const fs::path& path) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, corvane::files::kPrivateFileMode));
  if (!fd.ok() && errno != EEXIST) return corvane::err(os_error(errno));
  return {};
}

// A name earlier versions gave the file they were writing: the prefix and
// six letters or digits.
bool earlier_temporary_name(const std::string& name) {
  if (!name.starts_with(kEarlierMoveTemporaryPrefix) || name.size() != kEarlierMoveTemporaryPrefix.size() + 6) {
    return false;
  }
  for (size_t i = kEarlierMoveTemporaryPrefix.size(); i < name.size(); ++i) {
    const char c = name[i];
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

// Earlier versions copied file by file into the current directory, each
// file written beside its place under a temporary name; a start killed
// meanwhile left that part of a file there. Done once, before the move is
// recorded as done.
void remove_earlier_temporaries(const MovePaths& paths) {
  std::error_code ec;
  fs::recursive_directory_iterator it(paths.current, fs::directory_options::skip_permission_denied, ec);
  for (fs::recursive_directory_iterator end; !ec && it != end; it.increment(ec)) {
    if (it->path() == paths.staging) {
      it.disable_recursion_pending();
      continue;
    }
    std::error_code type_ec;
    if (!it->is_regular_file(type_ec) || it->is_symlink(type_ec)) continue;
    if (!earlier_temporary_name(it->path().filename().string())) continue;
    if (::unlink(it->path().c_str()) == 0) {
      CORVANE_DEBUG(kTarget, "Removed the part of a file an earlier app data migration left: ",
                    debug_path(it->path()));
    }
  }
  if (ec) CORVANE_WARN(kTarget, "Failed to look for what an earlier app data migration left: ", os_error(ec.value()));
  std::error_code mark_ec;
  fs::remove(paths.current / kEarlierMoveMark, mark_ec);
}

void record_done(const MovePaths& paths, const MoveOptions& options) {
  remove_earlier_temporaries(paths);
  const int failure = fault_at(options.fault_point, "recorded", paths.done);
  auto recorded = failure != 0 ? Outcome(corvane::err(os_error(failure))) : create_mark(paths.done);
  if (!recorded) CORVANE_WARN(kTarget, "Failed to record the app data migration as done: ", recorded.error());
  // The current database is in place by now: without the owed record it
  // keeps every later start from copying, so the move stands even where its
  // record could not be written (a removal needs no room on the disk).
  std::error_code ec;
  fs::remove(paths.owed, ec);
}

// Points the metadata file at the new identifier: a plain text replacement
// under the backend's lock, written through its atomic replace.
Outcome update_metadata(const fs::path& metadata) {
  const auto& file_system = corvane::files::system_file_system();
  corvane::metadata::StoreOptions options;
  auto locked = corvane::metadata::open_locked(metadata.string(), false, options);
  if (!locked) return corvane::err("Failed to read .corvane-metadata file: " + locked.error().to_string());
  auto text = locked->read_all();
  if (!text) return corvane::err("Failed to read .corvane-metadata file: " + text.error().to_string());
  if (!corvane::text::is_valid_utf8(*text)) {
    return corvane::err(std::string("Failed to read .corvane-metadata file: stream did not contain valid UTF-8"));
  }
  std::string updated;
  const std::string_view from = kFormerIdentifier;
  size_t start = 0;
  for (size_t found; (found = text->find(from, start)) != std::string::npos; start = found + from.size()) {
    updated.append(*text, start, found - start);
    updated += kCurrentIdentifier;
  }
  updated.append(*text, start);
  auto written = corvane::metadata::replace_locked(metadata.string(), *locked, updated, file_system);
  if (!written) return corvane::err("Failed to update .corvane-metadata file: " + written.error().to_string());
  return {};
}

// The copy of the former tree in the staging folder, made whole: the
// global database held apart (it is placed last), the metadata file
// pointed at the new identifier, then the mark that the copy is finished.
// `unreadable` tells whether the former database itself was left out, as
// it will be at every later attempt.
Outcome stage_copy(const MovePaths& paths, const MoveOptions& options, bool& unreadable) {
  if (::mkdir(paths.staging.c_str(), corvane::files::kPrivateDirectoryMode) != 0 ||
      ::chmod(paths.staging.c_str(), corvane::files::kPrivateDirectoryMode) != 0) {
    return corvane::err("Failed to create the staging folder " + debug_path(paths.staging) + ": " + os_error(errno));
  }
  if (auto copied = utils::copy_dir_recursive(paths.former, paths.tree, options.fault_point); !copied) return copied;
  if (::rename((paths.tree / kDatabaseMarker).c_str(), paths.held_database.c_str()) != 0) {
    unreadable = errno == ENOENT;
    return corvane::err("The former database " + debug_path(paths.former_db) + " could not be copied");
  }
  const fs::path metadata = paths.tree / kMetadataFile;
  if (entry_exists(metadata)) {
    CORVANE_DEBUG(kTarget, "Updating .corvane-metadata file to use new app identifier");
    // The data is all there; a metadata file that cannot be edited leaves
    // the backend to repair or rebuild it, and the move goes on.
    if (auto updated = update_metadata(metadata); !updated) CORVANE_DEBUG(kTarget, updated.error());
  }
  if (const int failure = fault_at(options.fault_point, "staged", paths.staged_mark); failure != 0) {
    return corvane::err("Failed to mark the copy as finished: " + os_error(failure));
  }
  if (auto marked = create_mark(paths.staged_mark); !marked) {
    return corvane::err("Failed to mark the copy as finished: " + marked.error());
  }
  return {};
}

std::string mebibytes(std::uint64_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(bytes) / (1024.0 * 1024.0));
  return text;
}

// The room on the disk of `folder`: the file system's answer, or the
// test's.
corvane::Result<Room, int> room_on_disk_of(const fs::path& folder, const MoveOptions& options) {
  if (options.room_of) return options.room_of(folder);
  struct statvfs info {};
  if (::statvfs(folder.c_str(), &info) != 0) return corvane::err(errno);
  Room room;
  room.bytes = static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
  // A file system that counts no entries (some report none at all) limits
  // none.
  if (info.f_files != 0) room.entries = info.f_favail;
  room.block = info.f_frsize;
  return room;
}

// The entries and blocks of the move's own files beside the copy: the
// staging folder and its tree, its marks and list, the records.
constexpr std::uint64_t kMoveOwnEntries = 8;

// Whether the copy of the former tree fits on the current directory's disk
// with the margins to spare; the reason it does not as an error, found by
// measuring the former tree (the copy's first failure to read too) without
// writing anything.
Outcome copy_fits(const MovePaths& paths, const MoveOptions& options) {
  auto room = room_on_disk_of(paths.current, options);
  if (!room) {
    // The copy itself stops cleanly on a full disk; only its cost is not
    // known beforehand.
    CORVANE_DEBUG(kTarget, "Failed to tell the room on the disk of ", debug_path(paths.current), ": ",
                  os_error(room.error()));
  }
  auto size = utils::survey_tree(paths.former, room ? room->block : 4096);
  if (!size) return corvane::err(size.error());
  if (!room) return {};
  const std::uint64_t bytes = size->bytes + kMoveOwnEntries * room->block;
  const std::uint64_t entries = size->entries + kMoveOwnEntries;
  const bool bytes_fit = bytes + options.space_margin <= room->bytes;
  const bool entries_fit = !room->entries || entries + options.entry_margin <= *room->entries;
  if (bytes_fit && entries_fit) return {};
  std::string why = "the copy needs " + mebibytes(bytes) + " in " + std::to_string(entries) + " files and folders, " +
                    mebibytes(options.space_margin) + " and " + std::to_string(options.entry_margin) +
                    " more to spare, and the disk of " + debug_path(paths.current) + " has " + mebibytes(room->bytes);
  if (room->entries) why += " and " + std::to_string(*room->entries) + " entries";
  return corvane::err(why + " free");
}

// Takes back all that starts killed while they placed the finished copy
// had placed of it.
Outcome take_back_placed(const MovePaths& paths, const MoveOptions& options) {
  auto journal = Journal::open(paths.current, paths.staging);
  if (!journal) return corvane::err("Failed to take back an earlier app data migration: " + journal.error());
  take_back(*journal, options.fault_point);
  return {};
}

// Moves the finished copy into the current directory, the database last.
// A failure takes back everything placed of this copy, by this start or by
// one killed while it placed it; `blocked` tells whether an entry of
// another kind in the current directory stood in its way.
Outcome place_copy(const MovePaths& paths, const MoveOptions& options, bool& blocked) {
  auto journal = Journal::open(paths.current, paths.staging);
  if (!journal) return corvane::err("Failed to prepare the move into place: " + journal.error());
  std::string displaced = (paths.staging / "displaced-XXXXXX").string();
  Outcome placed;
  if (::mkdtemp(displaced.data()) == nullptr) {
    placed = corvane::err("Failed to prepare the move into place: " + os_error(errno));
  }
  Placement placement{displaced, 0, *journal, options.fault_point, paths.current / kLogDirectory};
  if (placed && entry_present(paths.tree)) placed = place_children(paths.tree, paths.current, placement);
  if (placed && entry_present(paths.held_database)) {
    placed = place_entry(paths.held_database, paths.current_db, placement);
  }
  if (!placed) take_back(*journal, options.fault_point);
  blocked = placement.blocked;
  return placed;
}

// Kept for a page that loads after the event went (a reload while the
// start waits): a move given up for good says it at no later start.
void tell_move_failed(shell::AppHandle& handle, const std::string& text, std::string_view tracked) {
  MOVE_NOTICE().set(text);
  emit_app_event(handle, "migration:failed", text, tracked);
}

}  // namespace

namespace utils {

corvane::Result<TreeSize, std::string> survey_tree(const fs::path& source, std::uint64_t block) {
  struct stat info {};
  if (::stat(source.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    return corvane::err("Source path is not a directory: " + debug_path(source));
  }
  Fd in(::open(source.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!in.ok()) return corvane::err(read_failed(source, errno).error());
  const MoveFaultPoint none;
  TreeSize size;
  Copier walker(none, false, &size, block);
  if (auto walked = walker.tree(in.get(), source, -1, {}); !walked) return corvane::err(walked.error());
  return size;
}

corvane::Result<void, std::string> copy_dir_recursive(const fs::path& source, const fs::path& destination,
                                                      const MoveFaultPoint& fault_point) {
  struct stat info {};
  if (::stat(source.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    return corvane::err("Source path is not a directory: " + debug_path(source));
  }
  if (auto made = corvane::files::create_private_directories(destination.string()); !made.ok()) {
    return corvane::err(made.error().to_string());
  }
  Fd in(::open(source.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!in.ok()) return read_failed(source, errno);
  Fd out(::open(destination.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!out.ok()) return write_failed(destination, errno);
  Copier copier(fault_point);
  return copier.tree(in.get(), source, out.get(), destination);
}

}  // namespace utils

corvane::Result<void, std::string> migrate_app_data(shell::SetupApp& app) { return migrate_app_data(app, {}); }

corvane::Result<void, std::string> migrate_app_data(shell::SetupApp& app, const MoveOptions& options) {
  auto handle = app.handle();
  emit_app_event(*handle, "migration:checking", "Checking for app data migration");

  auto current = app.app_data_dir();
  if (!current) {
    CORVANE_DEBUG(kTarget, "Failed to resolve app data dir ", current.error());
    return corvane::err(std::string("Failed to resolve app data dir"));
  }
  const fs::path current_dir = *current;
  const fs::path base = current_dir.parent_path();
  if (base.empty() || base == current_dir) {
    CORVANE_DEBUG(kTarget, "Failed to get base Application Support directory");
    return corvane::err(std::string("Failed to get base Application Support directory"));
  }
  const MovePaths paths(current_dir, base / kFormerIdentifier);
  CORVANE_DEBUG(kTarget, "Base Application Support directory: ", debug_path(base));
  CORVANE_DEBUG(kTarget, "New app data directory: ", debug_path(current_dir));
  CORVANE_DEBUG(kTarget, "Old app data directory: ", debug_path(paths.former));

  // Almost every start ends at one of the first tests below without
  // taking the lock or looking into the former tree.
  const bool work = entry_present(paths.staging) ||
                    (!entry_present(paths.done) && (!entry_exists(paths.current_db) || entry_present(paths.owed)) &&
                     entry_exists(paths.former_db));
  std::optional<Fd> lock;
  if (work) {
    if (auto made = corvane::files::create_private_directories(current_dir.string()); !made.ok()) {
      return corvane::err("Failed to create app data directory: " + made.error().to_string());
    }
    auto locked = lock_directory(current_dir);
    if (!locked) return corvane::err(locked.error());
    lock = std::move(*locked);
  }

  // Decided (again) under the lock: another start may have moved meanwhile.
  const bool has_current_db = entry_exists(paths.current_db);
  bool done = entry_present(paths.done);
  // Only our own folder is taken for a copy; anything else at its name is
  // removed as a leftover, and no link there is followed.
  const bool finished_copy = real_directory(paths.staging) && entry_present(paths.staged_mark);
  // The database goes last, so a finished copy without it has been placed whole.
  const bool copy_in_place = finished_copy && !entry_present(paths.held_database);
  if (copy_in_place && has_current_db && !done) {
    // Recorded before the copy's leftovers go: they alone tell that the
    // database in place is the former one, not one the backend created
    // after a failed move, which the owed record would have replaced.
    record_done(paths, options);
    done = true;
  }
  // A move that failed at a start whose backend then created a fresh
  // database: owed still, and tried again while that database holds
  // nothing the user made or chose.
  const bool retry = has_current_db && !done && !copy_in_place && entry_present(paths.owed) &&
                     entry_exists(paths.former_db);
  if (has_current_db && finished_copy && !copy_in_place) {
    // A start killed while it placed the copy over that database: what it
    // placed is taken back, so that the decision below is made on the
    // current data as the user left it, and the move begins anew (or not
    // at all, where the user has since removed the former database).
    CORVANE_DEBUG(kTarget, "Taking back what an earlier app data migration placed over the current data");
    if (auto taken = take_back_placed(paths, options); !taken) return taken;
  }
  if (entry_present(paths.staging) && (has_current_db || done || !finished_copy)) {
    // A copy a killed start did not finish, or the leftovers of a move that
    // is in place or taken back: removed, so that nothing half-copied stays.
    CORVANE_DEBUG(kTarget, "Removing what an earlier app data migration left in ", debug_path(paths.staging));
    if (auto removed = remove_staging(paths, options); !removed) {
      if ((!has_current_db && !done) || retry) return removed;
      CORVANE_WARN(kTarget, removed.error());
    }
  }
  if (retry) {
    auto holds = holds_user_work(paths.current_db);
    // Nothing is replaced on a guess; the move stays owed.
    if (!holds) {
      return corvane::err("The app data migration that failed earlier cannot be tried again yet: " + holds.error());
    }
    if (*holds) {
      const std::string left = std::string(kNotMovedWarning) + debug_path(paths.former);
      CORVANE_WARN(kTarget, left);
      record_done(paths, options);
      tell_move_failed(*handle, left, kMoveGivenUpTracked);
      return {};
    }
    CORVANE_DEBUG(kTarget, "Trying again the app data migration that failed earlier: the current database at ",
                  debug_path(paths.current_db), " holds nothing made since");
  } else if (has_current_db) {
    CORVANE_DEBUG(kTarget, "Application database already exists at: ", debug_path(paths.current_db));
    if (!done && entry_exists(paths.former_db)) record_done(paths, options);
    return {};
  }
  if (done) {
    CORVANE_DEBUG(kTarget, "App data migration already done, as recorded at: ", debug_path(paths.done));
    return {};
  }
  const bool resumed = entry_present(paths.staging);
  if (!resumed && !entry_exists(paths.former_db)) {
    CORVANE_DEBUG(kTarget, "Old database not found at: ", debug_path(paths.former_db), ", migration unnecessary");
    return {};
  }

  if (resumed) CORVANE_DEBUG(kTarget, kCompletingMoveRecord);
  CORVANE_DEBUG(kTarget, "Migrating database from ", debug_path(paths.former), " to ", debug_path(current_dir));
  emit_app_event(*handle, "migration:started", "Starting app data migration");
  CORVANE_DEBUG(kTarget, "Migrating old app data directory to new location");
  emit_app_event(*handle, "migration:copying-data", "Copying app data to new location");

  // Whatever fails, nothing of the copy stays but what is in place whole,
  // and the log and the start-up screen say what stayed behind: the former
  // data, tried again at the next start, or left for good with `left`.
  auto give_up = [&](Outcome failed, std::string_view left = {}) {
    if (auto removed = remove_staging(paths, options); !removed) CORVANE_WARN(kTarget, removed.error());
    std::string said;
    if (left.empty()) {
      said = "The former app data was not moved at this start: " + failed.error() + ". It stays in " +
             debug_path(paths.former) + " and is tried again at the next start";
    } else {
      said = std::string(left) + debug_path(paths.former);
      record_done(paths, options);
    }
    CORVANE_WARN(kTarget, said);
    // Analytics hears whether the move stays owed, not the user's paths.
    tell_move_failed(*handle, said, left.empty() ? kMoveOwedTracked : kMoveGivenUpTracked);
    return failed;
  };
  if (!resumed) {
    // Before the copy: should this move fail, the start goes on and its
    // backend creates a database here, which alone would end every later
    // attempt.
    if (auto noted = create_mark(paths.owed); !noted) {
      return give_up(corvane::err("Failed to record that the app data migration is owed: " + noted.error()));
    }
    // A file the copy could not read fails it, and so does a disk without
    // room for it: found before anything is copied, since either fails
    // every attempt until the user mends it or makes room.
    if (auto fits = copy_fits(paths, options); !fits) return give_up(fits);
    bool unreadable = false;
    if (auto staged = stage_copy(paths, options, unreadable); !staged) {
      // As with an entry in the way below: tried again, the copy of the
      // whole former tree would fail so at every start.
      return give_up(staged, retry && unreadable ? kUnreadableDatabaseWarning : std::string_view());
    }
  }
  bool blocked = false;
  if (auto placed = place_copy(paths, options, blocked); !placed) {
    // Over a session's data the same entry stops every later attempt, each
    // of which copies the whole former tree first: said once, and left.
    return give_up(placed, retry && blocked ? kBlockedWarning : std::string_view());
  }

  if (entry_exists(current_dir / kMetadataFile)) emit_app_event(*handle, "migration:updating-metadata", "Updating metadata");
  record_done(paths, options);
  if (auto removed = remove_staging(paths, options); !removed) CORVANE_WARN(kTarget, removed.error());
  CORVANE_DEBUG(kTarget, "app data migration completed successfully");
  emit_app_event(*handle, "migration:complete", "App data migration completed successfully");
  return {};
}

}  // namespace velmora_studio_lib
