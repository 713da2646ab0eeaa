/*
 * Builds DbError's Display text from one fixed prefix per kind followed by the message, so
 * DbError::migration("x") displays as "Migration error: x".
 */
#include "db/error.hpp"

namespace corvane::db {
namespace {

constexpr std::string_view kConnectionPrefix = "Connection error: ";
constexpr std::string_view kMigrationPrefix = "Migration error: ";
constexpr std::string_view kPoolPrefix = "Pool error: ";
constexpr std::string_view kPathPrefix = "Path error: ";

std::string_view prefix_of(DbErrorKind kind) {
  switch (kind) {
    case DbErrorKind::ConnectionError: return kConnectionPrefix;
    case DbErrorKind::MigrationError: return kMigrationPrefix;
    case DbErrorKind::PoolError: return kPoolPrefix;
    case DbErrorKind::PathError: return kPathPrefix;
  }
  // Reached only by a value outside the four enumerators; such a value reads as a connection
  // error.
  return kConnectionPrefix;
}

}  // namespace

std::string DbError::display() const {
  std::string text(prefix_of(kind_));
  text += message_;
  return text;
}

}  // namespace corvane::db
