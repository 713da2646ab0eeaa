#pragma once
// Conversion of databases left by the former backend (recognised by their
// `alembic_version` table) into shapes the embedded migrations accept. Every
// step tests before it changes anything, so running a pass again over a
// converted database changes nothing.

#include <string_view>

#include "db/connection.hpp"
#include "db/error.hpp"

namespace corvane::db {

using db::Connection;
using db::DbResult;

// Whether `table` has a column named exactly `column` (case counts); false
// for a missing table. ConnectionError "Failed to check column: <text>".
// `table` must be a fixed name of this program: it is placed into the SQL.
DbResult<bool> column_exists(Connection& connection, std::string_view table, std::string_view column);

// Adds the column with `definition` (which begins with the column name)
// unless it exists: true when added, false when already there (also when a
// concurrent writer added it first). MigrationError otherwise.
DbResult<bool> add_column_if_missing(Connection& connection, std::string_view table, std::string_view column,
                                     std::string_view definition);

// Logged when a settings rebuild fails; the former table is then kept.
inline constexpr std::string_view kSettingsKeptWarning = "Settings table kept in its former layout: ";

// The global database's pass: settings layout, missing columns of project,
// the conversation tables and dataviews, and an eula_acceptance table
// without user_id. A settings rebuild that fails leaves the former table as
// it was, with a warning, and the pass goes on; any other failing step ends
// the pass.
DbResult<void> global_compatibility_pass(Connection& connection);
// The same operation under its second name.
inline DbResult<void> run_global_compatibility(Connection& connection) { return global_compatibility_pass(connection); }

// Rebuild a key-value (or hybrid) settings table into the column layout.
// All or nothing: on failure the old table is left exactly as it was.
DbResult<void> rebuild_settings_from_key_value(Connection& connection);
DbResult<void> rebuild_settings_from_hybrid(Connection& connection);

// A project database's pass: the former `component` table copied into
// component_metadata and component_version, once. The copy is owed only when
// the pass finds `component` without component_metadata (recorded then in
// `__compatibility_steps`); a failed copy is made again at the next call,
// even though the migrations have made the tables meanwhile, and a database
// that had component_metadata without a record is never copied into. Then
// plain-text layout prompts turned into their JSON form, and a deployment table with the former `status`
// column rebuilt (kept as it is when the rebuild would drop a row).
DbResult<void> project_compatibility_pass(Connection& connection, std::string_view project_id);

}  // namespace corvane::db
