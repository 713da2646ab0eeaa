#include "app/app_data_move.hpp"

#include <sys/stat.h>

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

corvane::Result<void, std::string> copy_tree(const fs::path& source, const fs::path& destination,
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
  fs::create_directories(destination, ec);
  if (ec) return corvane::err(os_error(ec));

  ancestors.push_back(id);
  fs::directory_iterator entries(source, ec);
  if (ec) return corvane::err(os_error(ec));
  for (; entries != fs::directory_iterator(); entries.increment(ec)) {
    const fs::path from = entries->path();
    const fs::path to = destination / from.filename();
    const auto status = fs::status(from, ec);  // links followed
    if (ec) return corvane::err(os_error(ec));
    if (fs::is_directory(status)) {
      if (auto copied = copy_tree(from, to, ancestors); !copied) return copied;
      continue;
    }
    if (!fs::is_regular_file(status)) {
      return corvane::err("Cannot copy " + debug_path(from) + ": neither a regular file nor a link to one");
    }
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
    if (ec) return corvane::err(os_error(ec));
  }
  if (ec) return corvane::err(os_error(ec));
  ancestors.pop_back();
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

corvane::Result<void, std::string> copy_dir_recursive(const fs::path& source, const fs::path& destination) {
  std::vector<DirId> ancestors;
  return copy_tree(source, destination, ancestors);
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
  const bool unfinished = entry_exists(in_progress);
  if (entry_exists(current_db) && !unfinished) {
    CORVANE_DEBUG(kTarget, "Application database already exists at: ", debug_path(current_db));
    return {};
  }
  const fs::path former_db = former_dir / kDatabaseMarker;
  if (!entry_exists(former_db)) {
    CORVANE_DEBUG(kTarget, "Old database not found at: ", debug_path(former_db), ", migration unnecessary");
    return {};
  }
  if (unfinished) CORVANE_DEBUG(kTarget, "An earlier app data migration did not finish; copying again");

  CORVANE_DEBUG(kTarget, "Migrating database from ", debug_path(former_dir), " to ", debug_path(current_dir));
  emit_app_event(*handle, "migration:started", "Starting app data migration");
  CORVANE_DEBUG(kTarget, "Migrating old app data directory to new location");
  emit_app_event(*handle, "migration:copying-data", "Copying app data to new location");

  std::error_code ec;
  fs::create_directories(current_dir, ec);
  if (FILE* mark = std::fopen(in_progress.c_str(), "w"); mark != nullptr) {
    std::fclose(mark);
  } else {
    return corvane::err("Failed to mark the app data migration as started: " + corvane::os_error_text(errno));
  }

  if (auto copied = utils::copy_dir_recursive(former_dir, current_dir); !copied) return copied;

  const fs::path metadata = current_dir / kMetadataFile;
  if (entry_exists(metadata)) {
    CORVANE_DEBUG(kTarget, "Updating .corvane-metadata file to use new app identifier");
    emit_app_event(*handle, "migration:updating-metadata", "Updating metadata");
    if (auto updated = update_metadata(metadata); !updated) {
      CORVANE_DEBUG(kTarget, updated.error());
      return updated;
    }
  }

  if (!fs::remove(in_progress, ec) && ec) {
    return corvane::err("Failed to mark the app data migration as finished: " + os_error(ec));
  }
  CORVANE_DEBUG(kTarget, "app data migration completed successfully");
  emit_app_event(*handle, "migration:complete", "App data migration completed successfully");
  return {};
}

}  // namespace velmora_studio_lib
