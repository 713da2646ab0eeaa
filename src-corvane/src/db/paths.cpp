/*
 * Builds the database file paths under the process-wide app data path and readies a file before
 * SQLite opens it. Each path getter reads the app data path first and passes its PathError on
 * unchanged. The project path also checks that the id is one path component before any path is
 * built. prepare_database_file creates the parent directories first and only then the file.
 */
#include "db/paths.hpp"

#include <filesystem>

#include "fs/private_files.hpp"
#include "util/global_state.hpp"
#include "util/path_join.hpp"

namespace corvane::db {

using util::join_path;

DbResult<std::string> app_data_path() {
  // The cell's mutex cannot be poisoned, so locking it cannot fail here.
  std::string path = util::global_state::get_app_data_path();
  // An empty value is taken as never set, so no path is built from it.
  if (path.empty()) return err(DbError::path("APP_DATA_PATH not initialized"));
  return path;
}

DbResult<std::string> get_global_db_path() {
  auto base = app_data_path();
  if (!base) return err(std::move(base).error());
  return join_path(join_path(*base, kDatabasesDir), kGlobalDbFile);
}

DbResult<std::string> get_projects_dir() {
  auto base = app_data_path();
  if (!base) return err(std::move(base).error());
  return join_path(join_path(*base, kDatabasesDir), kProjectsDir);
}

DbResult<void> validate_path_component(std::string_view name) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos ||
      name.find('\0') != std::string_view::npos) {
    std::string shown;
    // Each NUL is shown as the two characters \0, so the message stays printable; for example, an
    // id of a, NUL, b is shown as "a\0b".
    for (char c : name) shown += c == '\0' ? std::string("\\0") : std::string(1, c);
    return err(DbError::path("Invalid project id \"" + shown + "\": must be a single path component"));
  }
  return {};
}

DbResult<std::string> get_project_db_path(std::string_view project_id) {
  // The id is checked before the app data path is read, so a bad id is refused even while that
  // path is unset.
  if (auto valid = validate_path_component(project_id); !valid) return err(std::move(valid).error());
  auto projects = get_projects_dir();
  if (!projects) return err(std::move(projects).error());
  return join_path(join_path(*projects, project_id), kProjectDbFile);
}

DbResult<void> prepare_database_file(const std::string& file_path) {
  const std::filesystem::path parent = std::filesystem::path(file_path).parent_path();
  // A bare file name has no parent to create, so only the file step runs.
  if (!parent.empty()) {
    auto made = files::create_private_directories(parent.string());
    if (!made.ok()) {
      return err(DbError::path("Failed to create directory: " + made.error().to_string()));
    }
  }
  (void)files::create_private_file(file_path);
  // The outcome of creating the file is dropped, so once the directory step succeeds this returns
  // success.
  return {};
}

}  // namespace corvane::db
