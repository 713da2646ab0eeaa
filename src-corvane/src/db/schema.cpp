/*
 * Small helpers that each prepare one statement and turn its first step into a plain answer.
 * table_exists wraps every failure as a ConnectionError with a fixed prefix, while execute_sql and
 * query_int pass the SQL error through.
 */
#include "db/schema.hpp"

namespace corvane::db {

DbResult<bool> table_exists(Connection& connection, std::string_view table) {
  auto failed = [](const std::string& cause) { return err(DbError::connection("Failed to check if table exists: " + cause)); };
  auto statement = connection.prepare("SELECT name FROM sqlite_master WHERE type='table' AND name=?");
  if (!statement) return failed(statement.error());
  if (auto bound = statement->bind(1, table); !bound) return failed(bound.error());
  auto row = statement->step();
  if (!row) return failed(row.error());
  // step's result says whether a row came back; a matching row in sqlite_master means the table
  // exists.
  return *row;
}

SqlResult<int64_t> execute_sql(Connection& connection, std::string_view sql) {
  auto statement = connection.prepare(sql);
  if (!statement) return err(std::move(statement).error());
  if (auto ran = statement->run(); !ran) return err(std::move(ran).error());
  return connection.changes();
}

SqlResult<std::optional<int64_t>> query_int(Connection& connection, std::string_view sql) {
  auto statement = connection.prepare(sql);
  if (!statement) return err(std::move(statement).error());
  auto row = statement->step();
  if (!row) return err(std::move(row).error());
  // With no row the optional is empty, which is distinct from a row holding 0; only column 0 of
  // the first row is read.
  if (!*row) return std::optional<int64_t>{};
  return std::optional<int64_t>{statement->int64(0)};
}

}  // namespace corvane::db
