#include "app/private_data.hpp"

#include <filesystem>
#include <string_view>

#include "db/paths.hpp"
#include "fs/private_files.hpp"
#include "metadata/metadata_file.hpp"
#include "preview/preview_log.hpp"
#include "uv/uv_commands.hpp"

namespace corvane::app {
namespace {

namespace fs = std::filesystem;

// A database and the files SQLite keeps beside it.
void make_database_private(const fs::path& database) {
  for (std::string_view suffix : {"", "-journal", "-wal", "-shm"}) {
    files::make_private(database.string() + std::string(suffix));
  }
}

// Each folder directly in `dir`, with the one file of `file_name` in it.
void make_folders_private(const fs::path& dir, std::string_view file_name, bool database) {
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_directory(ec) || it->is_symlink(ec)) continue;
    files::make_private(it->path().string());
    const fs::path file = it->path() / file_name;
    if (database) {
      make_database_private(file);
    } else {
      files::make_private(file.string());
    }
  }
}

}  // namespace

void make_backend_data_private(const std::string& app_data_path, AppDataFolder folder) {
  if (app_data_path.empty()) return;
  const fs::path app(app_data_path);
  if (folder == AppDataFolder::Named) files::make_private(app_data_path);
  files::make_private(metadata::metadata_file_path(app_data_path));

  const fs::path databases = app / db::kDatabasesDir;
  files::make_private(databases.string());
  make_database_private(databases / db::kGlobalDbFile);
  files::make_private((databases / db::kProjectsDir).string());
  make_folders_private(databases / db::kProjectsDir, db::kProjectDbFile, true);

  files::make_private((app / uv::UV_CACHE_DIR_NAME).string());
  files::make_private((app / preview::kPreviewLogsDir).string());
  make_folders_private(app / preview::kPreviewLogsDir, preview::kPreviewLogFile, false);
}

}  // namespace corvane::app
