#include "support/db_support.hpp"

#include <gtest/gtest.h>

#include "app/lib.hpp"

namespace corvane::testing {

void use_app_data(const std::filesystem::path& dir) {
  app::init_global_state(dir.string(), dir.string(), dir.string(), 0, "127.0.0.1");
}

db::Connection open_db(const std::filesystem::path& path) {
  auto connection = db::Connection::open(path.string());
  if (!connection) {
    ADD_FAILURE() << "cannot open " << path << ": " << connection.error();
    return std::move(db::Connection::open_uri("file::memory:")).value();
  }
  return std::move(connection).value();
}

void exec(db::Connection& connection, std::string_view sql) {
  auto ran = connection.exec(sql);
  if (!ran) ADD_FAILURE() << "SQL failed: " << ran.error() << "\n" << sql;
}

void exec_file(const std::filesystem::path& path, std::string_view sql) {
  std::filesystem::create_directories(path.parent_path());
  auto connection = open_db(path);
  exec(connection, sql);
}

std::vector<Row> rows(db::Connection& connection, std::string_view sql) {
  std::vector<Row> result;
  auto statement = connection.prepare(sql);
  if (!statement) {
    ADD_FAILURE() << "SQL failed: " << statement.error() << "\n" << sql;
    return result;
  }
  const int count = statement->column_count();
  while (true) {
    auto row = statement->step();
    if (!row) {
      ADD_FAILURE() << "SQL failed: " << row.error() << "\n" << sql;
      return result;
    }
    if (!*row) return result;
    Row values;
    for (int i = 0; i < count; ++i) values.push_back(statement->text(i));
    result.push_back(std::move(values));
  }
}

std::optional<std::string> scalar(db::Connection& connection, std::string_view sql) {
  auto all = rows(connection, sql);
  if (all.empty() || all.front().empty()) return std::nullopt;
  return all.front().front();
}

std::vector<std::string> columns(db::Connection& connection, std::string_view table) {
  std::vector<std::string> names;
  for (auto& row : rows(connection, "SELECT name FROM pragma_table_info('" + std::string(table) + "')")) {
    names.push_back(row[0].value_or(""));
  }
  return names;
}

std::vector<std::string> schema_names(db::Connection& connection, std::string_view type) {
  std::vector<std::string> names;
  for (auto& row : rows(connection, "SELECT name FROM sqlite_master WHERE type = '" + std::string(type) +
                                        "' AND name NOT LIKE 'sqlite_%' ORDER BY name")) {
    names.push_back(row[0].value_or(""));
  }
  return names;
}

db::PoolSettings test_pool_settings() {
  db::PoolSettings settings;
  settings.connection_timeout = std::chrono::seconds(2);
  return settings;
}

}  // namespace corvane::testing
