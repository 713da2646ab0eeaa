#pragma once
// A thin owning layer over the sqlite3 C API: connections, prepared
// statements and transactions. Failures are the SQLite error text; callers
// decide which DbError kind a failure becomes.
//
// Every connection is opened from a "file:" URI with URI names enabled and
// gets, by PRAGMA, the settings the database layer relies on whatever the
// SQLite build's defaults are: foreign keys enforced, recursive triggers,
// synchronous FULL, temporary files on disk, no secure delete, at most 32766
// host parameters, and a busy timeout so that a statement waits for a lock
// held by another process (the application's Python service opens the same
// files) instead of failing at once.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace corvane::db {

// The error text of a failed SQLite call.
using SqlError = std::string;

template <class T>
using SqlResult = Result<T, SqlError>;

struct ConnectionOptions {
  // How long a statement waits for a lock held by another connection.
  std::chrono::milliseconds busy_timeout{5000};
};

// "file:" followed by the path, with "%", "?" and "#" percent-encoded so
// that no character of the path can end it or add URI parameters. An
// absolute path follows "file://", an empty authority, whatever slashes it
// begins with: after "file:" a path beginning "//" would name a host.
std::string sqlite_uri(std::string_view path);

class Statement;

class Connection {
 public:
  // Opens (creating when missing) the database at the URI, read-write.
  static SqlResult<Connection> open_uri(const std::string& uri, const ConnectionOptions& options = {});
  // open_uri(sqlite_uri(path)).
  static SqlResult<Connection> open(std::string_view path, const ConnectionOptions& options = {});

  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  // Runs one or more ";"-separated statements, discarding their rows.
  SqlResult<void> exec(std::string_view sql);
  // Compiles the first statement of `sql`.
  SqlResult<Statement> prepare(std::string_view sql);
  // Rows changed by the most recent INSERT, UPDATE or DELETE.
  int64_t changes() const;
  // The text of the most recent failure on this connection.
  std::string last_error() const;

  sqlite3* handle() const { return db_; }

 private:
  explicit Connection(sqlite3* db) : db_(db) {}
  sqlite3* db_ = nullptr;
};

// One compiled statement. Parameters are numbered from 1, columns from 0.
class Statement {
 public:
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  SqlResult<void> bind(int index, std::string_view text);
  SqlResult<void> bind(int index, int64_t value);
  SqlResult<void> bind_null(int index);

  // Advances to the next row: true when a row is available, false when done.
  SqlResult<bool> step();
  // Runs to completion, discarding rows.
  SqlResult<void> run();
  void reset();

  bool is_null(int column) const;
  // The column as text; nullopt for NULL.
  std::optional<std::string> text(int column) const;
  // The column as text; a NULL is an error naming the column.
  SqlResult<std::string> required_text(int column) const;
  // The same without a copy: the views stay valid until the next step,
  // reset or destruction of the statement.
  std::optional<std::string_view> text_view(int column) const;
  SqlResult<std::string_view> required_text_view(int column) const;
  int64_t int64(int column) const;
  std::string_view column_name(int column) const;
  int column_count() const;

 private:
  friend class Connection;
  Statement(sqlite3_stmt* stmt, sqlite3* db) : stmt_(stmt), db_(db) {}
  sqlite3_stmt* stmt_ = nullptr;
  sqlite3* db_ = nullptr;
};

// A write transaction, holding the database's write lock from its start
// (waiting for it as a statement does), rolled back on destruction unless
// commit() succeeded.
class Transaction {
 public:
  static SqlResult<Transaction> begin(Connection& connection);
  Transaction(Transaction&& other) noexcept;
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  ~Transaction();

  SqlResult<void> commit();

 private:
  explicit Transaction(Connection* connection) : connection_(connection) {}
  Connection* connection_;
};

}  // namespace corvane::db
