#pragma once
// Where the database files lie, all below the process-wide APP_DATA_PATH:
//   <app data>/databases/velmora_studio.db           the global database
//   <app data>/databases/projects/<id>/project.db    one project's database

#include <string>
#include <string_view>

#include "db/error.hpp"

namespace corvane::db {

inline constexpr std::string_view kDatabasesDir = "databases";
inline constexpr std::string_view kGlobalDbFile = "velmora_studio.db";
inline constexpr std::string_view kProjectsDir = "projects";
inline constexpr std::string_view kProjectDbFile = "project.db";

// The app data path, or PathError "APP_DATA_PATH not initialized".
DbResult<std::string> app_data_path();
// <app data>/databases/velmora_studio.db.
DbResult<std::string> get_global_db_path();
// <app data>/databases/projects.
DbResult<std::string> get_projects_dir();
// <app data>/databases/projects/<id>/project.db; PathError unless the id is
// one plain path component.
DbResult<std::string> get_project_db_path(std::string_view project_id);

// Refuses an id that is empty, "." or "..", or holds "/" or NUL.
DbResult<void> validate_path_component(std::string_view name);

// Readies a database file before SQLite opens it: creates its directory
// and the missing ancestors (mode 0700) and, when it is missing, the file
// itself, empty, with mode 0600, which SQLite's journal and WAL files then
// take over. PathError "Failed to create directory: <text>". A file that
// cannot be created is left to SQLite's open to report.
DbResult<void> prepare_database_file(const std::string& file_path);

}  // namespace corvane::db
