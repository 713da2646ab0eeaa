#pragma once
// The schema migrations embedded in the backend, and the runner that applies
// the ones a database has not recorded in its `__schema_migrations` table.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "db/connection.hpp"

namespace corvane::db {

// A column a migration adds, only when the table lacks it.
struct ColumnAddition {
  std::string_view table;
  std::string_view column;
  std::string_view definition;  // begins with the column name
};

struct Migration {
  std::string_view name;
  // One or more ";"-separated statements, run as one batch.
  std::string_view up_sql;
  // Run after up_sql, in the same transaction.
  std::span<const ColumnAddition> added_columns;
};

inline constexpr std::string_view kMigrationsTable = "__schema_migrations";

// The part of the name before the first "_", without "-".
std::string migration_version(std::string_view name);

std::span<const Migration> global_migrations();
std::span<const Migration> project_migrations();

// Table definitions shared with the compatibility passes, which create some
// of these tables under the same or a temporary name.
std::string settings_table_sql(std::string_view table_name);
extern const std::string_view kComponentMetadataTableSql;
extern const std::string_view kComponentVersionTableSql;
extern const std::string_view kComponentVersionIndexesSql;

// Applies every migration of `set` whose version is not recorded, in
// ascending version order, each in its own transaction together with the
// record of its version. Result: the versions applied. The first failure
// rolls its migration back and ends the run; its text names the migration.
SqlResult<std::vector<std::string>> run_pending_migrations(Connection& connection, std::span<const Migration> set);

}  // namespace corvane::db
