#pragma once
// Brings project databases to the current schema: one project at a time
// (project activation) or every project directory at start-up. Project
// databases are never pooled: each call opens and closes its own connection.

#include <string_view>

#include "db/connection.hpp"
#include "db/error.hpp"

namespace corvane::db {

// Migrates <app data>/databases/projects/<id>/project.db, creating it when
// missing. PathError for an id that is not one plain path component (before
// anything is created); ConnectionError; MigrationError "Failed to run
// project migrations for <id>: <text>". The former backend's pass only warns.
DbResult<void> migrate_project_database(std::string_view project_id, const ConnectionOptions& options = {});

// Migrates the database of every subdirectory of the projects directory;
// one failing project does not stop the others. Success when the directory
// does not exist; MigrationError "<n> project migrations failed".
DbResult<void> migrate_all_project_databases(const ConnectionOptions& options = {});

}  // namespace corvane::db
