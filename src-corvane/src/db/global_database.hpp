#pragma once
// Brings the global database to the current schema at start-up: the repairs
// and the former backend's compatibility pass (which only warn when they
// fail), then the embedded global migrations.

#include "db/connection.hpp"
#include "db/error.hpp"

namespace corvane::db {

inline constexpr std::string_view kGlobalPreMigrationWarning = "Global database pre-migration compatibility check failed: ";

// Opens the global database (creating its directory and file), runs the
// pre-migration block and the pending global migrations, and closes it.
// PathError, ConnectionError, or MigrationError "Failed to run global
// migrations: <text>"; failures of the pre-migration block are only logged.
DbResult<void> run_global_migrations(const ConnectionOptions& options = {});
// The same operation under its second name.
inline DbResult<void> init_global_database(const ConnectionOptions& options = {}) { return run_global_migrations(options); }

}  // namespace corvane::db
