#pragma once
// Small schema helpers of the database layer, on which the compatibility
// passes are built.

#include <cstdint>
#include <string_view>

#include "db/connection.hpp"
#include "db/error.hpp"

namespace corvane::db {

// Whether a table (not an index or view) of that name exists;
// ConnectionError "Failed to check if table exists: <text>".
DbResult<bool> table_exists(Connection& connection, std::string_view table);

// Runs one statement; the rows it changed, or the SQLite error itself.
SqlResult<int64_t> execute_sql(Connection& connection, std::string_view sql);

// Runs a query whose first column of its first row is an integer; nullopt
// when it gives no row.
SqlResult<std::optional<int64_t>> query_int(Connection& connection, std::string_view sql);

}  // namespace corvane::db
