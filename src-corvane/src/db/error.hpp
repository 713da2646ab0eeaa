#pragma once
// The error of every database operation: one of four kinds with a message.
// Its Display text is the kind's fixed prefix followed by the message; as an
// HTTP answer (http/api/db_error_response.hpp) every kind is a 500 with
// {"error": <Display text>}.

#include <string>
#include <string_view>

#include "util/result.hpp"

namespace corvane::db {

enum class DbErrorKind { ConnectionError, MigrationError, PoolError, PathError };

class DbError {
 public:
  DbError(DbErrorKind kind, std::string message) : kind_(kind), message_(std::move(message)) {}

  static DbError connection(std::string message) { return {DbErrorKind::ConnectionError, std::move(message)}; }
  static DbError migration(std::string message) { return {DbErrorKind::MigrationError, std::move(message)}; }
  static DbError pool(std::string message) { return {DbErrorKind::PoolError, std::move(message)}; }
  static DbError path(std::string message) { return {DbErrorKind::PathError, std::move(message)}; }

  // A failed query or statement, given by its error text, is a ConnectionError.
  static DbError from_query_error(std::string query_error) { return connection(std::move(query_error)); }

  DbErrorKind kind() const { return kind_; }
  const std::string& message() const { return message_; }

  // "Connection error: <message>", "Migration error: ", "Pool error: ", "Path error: ".
  std::string display() const;
  bool operator==(const DbError&) const = default;

 private:
  DbErrorKind kind_;
  std::string message_;
};

template <class T>
using DbResult = Result<T, DbError>;

}  // namespace corvane::db
