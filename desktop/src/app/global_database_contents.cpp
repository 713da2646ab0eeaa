#include "app/global_database_contents.hpp"

#include <sqlite3.h>
#include <sys/stat.h>

#include <cerrno>
#include <initializer_list>

#include "db/connection.hpp"
#include "util/io_error.hpp"
#include "util/text.hpp"

namespace velmora_studio_lib {
namespace {

namespace fs = std::filesystem;

std::string shown(const fs::path& path) { return corvane::text::quote(path.string()); }

// A journal or log with content belongs to the database file: a journal
// would be rolled back into it, a log's pages read over it.
bool pending_beside(const fs::path& database, const char* suffix) {
  struct stat info {};
  const fs::path side = database.string() + suffix;
  return ::lstat(side.c_str(), &info) == 0 && (!S_ISREG(info.st_mode) || info.st_size > 0);
}

class ReadOnlyDatabase {
 public:
  explicit ReadOnlyDatabase(sqlite3* db) : db_(db) {}
  ReadOnlyDatabase(const ReadOnlyDatabase&) = delete;
  ReadOnlyDatabase& operator=(const ReadOnlyDatabase&) = delete;
  ~ReadOnlyDatabase() { sqlite3_close_v2(db_); }

  // Whether `sql` yields a row; `parameters` are bound to ?1, ?2, ...
  corvane::Result<bool, std::string> any_row(const std::string& sql,
                                             std::initializer_list<std::string_view> parameters = {}) {
    sqlite3_stmt* statement = nullptr;
    int rc = sqlite3_prepare_v2(db_, sql.c_str(), static_cast<int>(sql.size()), &statement, nullptr);
    int index = 0;
    for (const std::string_view parameter : parameters) {
      if (rc != SQLITE_OK) break;
      rc = sqlite3_bind_text(statement, ++index, parameter.data(), static_cast<int>(parameter.size()),
                             SQLITE_TRANSIENT);
    }
    if (rc == SQLITE_OK) rc = sqlite3_step(statement);
    sqlite3_finalize(statement);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    return corvane::err(std::string(sqlite3_errmsg(db_)));
  }

 private:
  sqlite3* db_;
};

}  // namespace

corvane::Result<bool, std::string> holds_user_work(const fs::path& database) {
  const auto cannot = [&](const std::string& why) {
    return corvane::err("Cannot tell what the database " + shown(database) + " holds: " + why);
  };
  struct stat info {};
  if (::stat(database.c_str(), &info) != 0) return cannot(corvane::os_error_text(errno));
  // SQLite would open a named pipe and wait in it for a writer.
  if (!S_ISREG(info.st_mode)) return cannot("it is not a regular file");
  if (pending_beside(database, "-journal") || pending_beside(database, "-wal")) {
    return cannot("a session that did not end left its journal beside it");
  }
  // Immutable: no lock, no journal and no shared-memory file is made, not
  // even for a database in write-ahead-log mode; nothing is pending beside
  // it (above), so the file alone is the whole database.
  const std::string uri = corvane::db::sqlite_uri(database.string()) + "?mode=ro&immutable=1";
  sqlite3* handle = nullptr;
  const int rc = sqlite3_open_v2(uri.c_str(), &handle, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr);
  ReadOnlyDatabase db(handle);
  if (rc != SQLITE_OK) return cannot(handle != nullptr ? sqlite3_errmsg(handle) : sqlite3_errstr(rc));
  for (const auto& [table, choices] : kUserWorkTables) {
    auto present = db.any_row("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1", {table});
    if (!present) return cannot(present.error());
    if (!*present) continue;
    // The names are ours, not the file's, so they can be written into the text.
    std::string condition;
    for (const std::string_view column : choices) {
      auto has = db.any_row("SELECT 1 FROM pragma_table_info(?1) WHERE name = ?2", {table, column});
      if (!has) return cannot(has.error());
      if (!*has) continue;
      condition += (condition.empty() ? " WHERE \"" : " OR \"") + std::string(column) + "\" IS NOT NULL";
    }
    // Not one of the columns of a choice: nothing chosen can be in it.
    if (!choices.empty() && condition.empty()) continue;
    auto rows = db.any_row("SELECT 1 FROM \"" + std::string(table) + "\"" + condition + " LIMIT 1");
    if (!rows) return cannot(rows.error());
    if (*rows) return true;
  }
  return false;
}

}  // namespace velmora_studio_lib
