#include "app/app_data_move.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include <vector>

#include "app/events/app_events.hpp"
#include "metadata/metadata_file.hpp"
#include "metadata/options.hpp"
#include "util/io_error.hpp"
#include "util/logging.hpp"
#include "util/text.hpp"

namespace velmora_studio_lib {
namespace {

namespace fs = std::filesystem;
constexpr const char* kTarget = "velmora_studio_lib";

std::string debug_path(const fs::path& path) { return corvane::text::quote(path.string()); }

// Whether the entry can be queried at all (an entry that cannot counts as
// absent).
bool entry_exists(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

std::string os_error(const std::error_code& ec) { return corvane::os_error_text(ec.value()); }

struct DirId {
  dev_t device;
  ino_t inode;
  bool operator==(const DirId&) const = default;
};

using utils::Existing;

// Whether anything, a dangling link included, lies at `path`.
bool entry_present(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

corvane::Result<void, std::string> copy_failed(const fs::path& path, int error_number) {
  return corvane::err("Cannot copy " + debug_path(path) + ": " + corvane::os_error_text(error_number));
}

// Copies the content and permission bits of `from` into the open `out`.
corvane::Result<void, std::string> copy_content(const fs::path& from, int out) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return copy_failed(from, errno);
  struct stat info {};
  int failure = ::fstat(in, &info) == 0 ? 0 : errno;
  std::vector<char> buffer(1 << 16);
  while (failure == 0) {
    const ssize_t got = ::read(in, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) failure = errno;
    if (got <= 0) break;
    for (ssize_t done = 0; done < got && failure == 0;) {
      const ssize_t put = ::write(out, buffer.data() + done, static_cast<size_t>(got - done));
      if (put < 0 && errno != EINTR) failure = errno;
      if (put > 0) done += put;
    }
  }
  if (failure == 0 && ::fchmod(out, info.st_mode & 07777) != 0) failure = errno;
  ::close(in);
  if (failure != 0) return copy_failed(from, failure);
  return {};
}

// Puts a copy of `from` at `to`: written whole under a temporary name in
// the same folder, then renamed into place, over what lies there (Replace:
// a link is replaced itself, so no file outside the tree is written through
// it) or only where nothing does (Keep).
corvane::Result<void, std::string> place_file(const fs::path& from, const fs::path& to, Existing existing) {
  if (existing == Existing::Keep && entry_present(to)) return {};
  std::string temp = (to.parent_path() / ".velmora-move-XXXXXX").string();
  const int out = ::mkostemp(temp.data(), O_CLOEXEC);
  if (out < 0) return copy_failed(to, errno);
  auto copied = copy_content(from, out);
  if (::close(out) != 0 && copied) copied = copy_failed(to, errno);
  if (copied) {
    int placed = existing == Existing::Replace
                     ? ::rename(temp.c_str(), to.c_str())
                     : ::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
    if (placed != 0 && existing == Existing::Keep && (errno == EINVAL || errno == ENOSYS)) {
      // A file system without the no-replace rename: a hard link does the
      // same, failing where a name exists.
      placed = ::link(temp.c_str(), to.c_str());
    }
    // Another copy put its file there first: it stays.
    if (placed != 0 && !(existing == Existing::Keep && errno == EEXIST)) copied = copy_failed(to, errno);
  }
  ::unlink(temp.c_str());
  return copied;
}

corvane::Result<void, std::string> copy_tree(const fs::path& source, const fs::path& destination, Existing existing,
                                             std::vector<DirId>& ancestors) {
  struct stat info {};
  if (::stat(source.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    return corvane::err("Source path is not a directory: " + debug_path(source));
  }
  const DirId id{info.st_dev, info.st_ino};
  for (const auto& ancestor : ancestors) {
    if (ancestor == id) return corvane::err("Directory link loop at " + debug_path(source));
  }
  std::error_code ec;
  if (existing == Existing::Keep && entry_present(destination)) {
    // A folder, or a link to one, is entered; anything else is left alone.
    struct stat target {};
    if (::stat(destination.c_str(), &target) != 0 || !S_ISDIR(target.st_mode)) return {};
  } else {
    fs::create_directories(destination, ec);
    if (ec) return corvane::err(os_error(ec));
  }

  ancestors.push_back(id);
  fs::directory_iterator entries(source, ec);
  if (ec) return corvane::err(os_error(ec));
  for (; entries != fs::directory_iterator(); entries.increment(ec)) {
    const fs::path from = entries->path();
    const fs::path to = destination / from.filename();
    const auto status = fs::status(from, ec);  // links followed
    if (ec) return copy_failed(from, ec.value());
    if (fs::is_directory(status)) {
      if (auto copied = copy_tree(from, to, existing, ancestors); !copied) return copied;
      continue;
    }
    if (!fs::is_regular_file(status)) {
      return corvane::err("Cannot copy " + debug_path(from) + ": neither a regular file nor a link to one");
    }
    if (auto placed = place_file(from, to, existing); !placed) return placed;
  }
  if (ec) return corvane::err(os_error(ec));
  ancestors.pop_back();
  return {};
}

// Marks the move as begun. A mark already there (a link included, which is
// not followed) is the same mark.
corvane::Result<void, std::string> mark_started(const fs::path& mark) {
  const int fd = ::open(mark.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0 && errno != EEXIST) {
    return corvane::err("Failed to mark the app data migration as started: " + corvane::os_error_text(errno));
  }
  if (fd >= 0) ::close(fd);
  return {};
}

// Points the metadata file at the new identifier: a plain text replacement
// under the backend's lock, written through its atomic replace.
corvane::Result<void, std::string> update_metadata(const fs::path& metadata) {
  const auto& file_system = corvane::files::system_file_system();
  corvane::metadata::StoreOptions options;
  auto locked = corvane::metadata::open_locked(metadata.string(), false, options);
  if (!locked) return corvane::err("Failed to read .corvane-metadata file: " + locked.error().to_string());
  auto text = locked->read_all();
  if (!text) return corvane::err("Failed to read .corvane-metadata file: " + text.error().to_string());
  if (!corvane::text::is_valid_utf8(*text)) {
    return corvane::err(
        std::string("Failed to read .corvane-metadata file: stream did not contain valid UTF-8"));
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
  if (!written)
    return corvane::err("Failed to update .corvane-metadata file: " + written.error().to_string());
  return {};
}

}  // namespace

namespace utils {

corvane::Result<void, std::string> copy_dir_recursive(const fs::path& source, const fs::path& destination,
                                                      Existing existing) {
  std::vector<DirId> ancestors;
  return copy_tree(source, destination, existing, ancestors);
}

}  // namespace utils

corvane::Result<void, std::string> migrate_app_data(shell::SetupApp& app) {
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
  const fs::path former_dir = base / kFormerIdentifier;
  CORVANE_DEBUG(kTarget, "Base Application Support directory: ", debug_path(base));
  CORVANE_DEBUG(kTarget, "New app data directory: ", debug_path(current_dir));
  CORVANE_DEBUG(kTarget, "Old app data directory: ", debug_path(former_dir));

  const fs::path in_progress = current_dir / kMoveInProgressFile;
  const fs::path current_db = current_dir / kDatabaseMarker;
  const bool unfinished = entry_present(in_progress);
  if (entry_exists(current_db) && !unfinished) {
    CORVANE_DEBUG(kTarget, "Application database already exists at: ", debug_path(current_db));
    return {};
  }
  const fs::path former_db = former_dir / kDatabaseMarker;
  if (!entry_exists(former_db)) {
    CORVANE_DEBUG(kTarget, "Old database not found at: ", debug_path(former_db), ", migration unnecessary");
    return {};
  }
  if (unfinished) CORVANE_DEBUG(kTarget, kUnfinishedMoveRecord);

  CORVANE_DEBUG(kTarget, "Migrating database from ", debug_path(former_dir), " to ", debug_path(current_dir));
  emit_app_event(*handle, "migration:started", "Starting app data migration");
  CORVANE_DEBUG(kTarget, "Migrating old app data directory to new location");
  emit_app_event(*handle, "migration:copying-data", "Copying app data to new location");

  std::error_code ec;
  fs::create_directories(current_dir, ec);
  if (auto marked = mark_started(in_progress); !marked) return marked;

  // A first copy replaces what an earlier start of this version left under
  // the same names; a second one finds the user's own data there.
  const auto existing = unfinished ? utils::Existing::Keep : utils::Existing::Replace;
  if (auto copied = utils::copy_dir_recursive(former_dir, current_dir, existing); !copied) return copied;

  const fs::path metadata = current_dir / kMetadataFile;
  if (entry_exists(metadata)) {
    CORVANE_DEBUG(kTarget, "Updating .corvane-metadata file to use new app identifier");
    emit_app_event(*handle, "migration:updating-metadata", "Updating metadata");
    // The data is all there; a metadata file that cannot be edited leaves
    // the backend to repair or rebuild it, and the move counts as done.
    if (auto updated = update_metadata(metadata); !updated) CORVANE_DEBUG(kTarget, updated.error());
  }

  if (!fs::remove(in_progress, ec) && ec) {
    return corvane::err("Failed to mark the app data migration as finished: " + os_error(ec));
  }
  CORVANE_DEBUG(kTarget, "app data migration completed successfully");
  emit_app_event(*handle, "migration:complete", "App data migration completed successfully");
  return {};
}

}  // namespace velmora_studio_lib
