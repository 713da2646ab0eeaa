#pragma once
// Helpers for tests of the database layer: SQL fixtures and reading back.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/connection.hpp"
#include "db/pool.hpp"

namespace corvane::testing {

using Row = std::vector<std::optional<std::string>>;

// Makes `dir` the process-wide app data path.
void use_app_data(const std::filesystem::path& dir);

// Opens (creating) the database file; fails the test when it cannot.
db::Connection open_db(const std::filesystem::path& path);

// Runs SQL that the test relies on; a failure fails the test.
void exec(db::Connection& connection, std::string_view sql);
void exec_file(const std::filesystem::path& path, std::string_view sql);

// Every row of a query, each column as text or nullopt for NULL.
std::vector<Row> rows(db::Connection& connection, std::string_view sql);
// The first column of the first row; nullopt for NULL or no row.
std::optional<std::string> scalar(db::Connection& connection, std::string_view sql);
// The column names of a table, in order.
std::vector<std::string> columns(db::Connection& connection, std::string_view table);
// The names of the tables, indexes and so on of the given type, sorted.
std::vector<std::string> schema_names(db::Connection& connection, std::string_view type);

// Pool settings for tests. The pool's build opens all its connections within
// the connection timeout, which takes more than a few hundred milliseconds on
// a loaded two-core machine: 2 s, which only a test that holds every
// connection waits out.
db::PoolSettings test_pool_settings();

}  // namespace corvane::testing
