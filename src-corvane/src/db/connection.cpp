#include "db/connection.hpp"

#include <sqlite3.h>

#include <utility>

namespace corvane::db {
namespace {

// What the connection set-up issues on every connection, in this order.
// None of these touches the file, so opening never waits for another
// connection's lock.
constexpr std::string_view kConnectionPragmas =
    "PRAGMA foreign_keys = ON;"
    "PRAGMA recursive_triggers = ON;"
    "PRAGMA temp_store = FILE;"
    "PRAGMA secure_delete = OFF;";

// Setting the synchronous level reads the schema, which waits for (and may
// fail on) a lock that another process holds; so it is set only when this
// SQLite build's default is not FULL already.
bool build_default_synchronous_is_full() {
  // Levels 0, 1 and 3 are OFF, NORMAL and EXTRA. FULL is 2, and it is also the level when neither
  // option is compiled in, so only these six options mean the build starts at some level other
  // than FULL.
  for (const char* option : {"DEFAULT_SYNCHRONOUS=0", "DEFAULT_SYNCHRONOUS=1", "DEFAULT_SYNCHRONOUS=3",
                             "DEFAULT_WAL_SYNCHRONOUS=0", "DEFAULT_WAL_SYNCHRONOUS=1", "DEFAULT_WAL_SYNCHRONOUS=3"}) {
    if (sqlite3_compileoption_used(option) == 1) return false;
  }
  return true;
}

// Passed to sqlite3_limit, which can only lower a limit: on a build whose compiled maximum is
// smaller, that smaller maximum stays.
constexpr int kMaxHostParameters = 32766;

// Prefers the connection's own message. It falls back to the generic text for the code when there
// is no handle or when the handle's message is empty.
std::string error_text(sqlite3* db, int code) {
  if (db != nullptr) {
    const char* message = sqlite3_errmsg(db);
    if (message != nullptr && *message != '\0') return message;
  }
  return sqlite3_errstr(code);
}

}  // namespace

std::string sqlite_uri(std::string_view path) {
  std::string uri = !path.empty() && path.front() == '/' ? "file://" : "file:";
  uri.reserve(uri.size() + path.size());
  for (char c : path) {
    switch (c) {
      // "%" is encoded too, so a name that already holds "%3f" stays literal as "%253f" instead of
      // being decoded to "?".
      case '%': uri += "%25"; break;
      case '?': uri += "%3f"; break;
      case '#': uri += "%23"; break;
      default: uri += c;
    }
  }
  return uri;
}

SqlResult<Connection> Connection::open_uri(const std::string& uri, const ConnectionOptions& options) {
  sqlite3* db = nullptr;
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI;
  // SQLITE_OPEN_URI makes SQLite parse the "file:" form even when the build leaves URI names off
  // by default.
  const int rc = sqlite3_open_v2(uri.c_str(), &db, flags, nullptr);
  // A failed open may still hand back a handle. Its message is read before sqlite3_close_v2 frees
  // it, and closing a null handle does nothing.
  if (rc != SQLITE_OK) {
    std::string message = error_text(db, rc);
    sqlite3_close_v2(db);
    return err(std::move(message));
  }
  // The handle is wrapped before the set-up below, so each early return closes it through the
  // destructor.
  Connection connection(db);
  sqlite3_extended_result_codes(db, 1);
  // The milliseconds are narrowed to int, the type sqlite3_busy_timeout takes.
  sqlite3_busy_timeout(db, static_cast<int>(options.busy_timeout.count()));
  sqlite3_limit(db, SQLITE_LIMIT_VARIABLE_NUMBER, kMaxHostParameters);
  if (auto set_up = connection.exec(kConnectionPragmas); !set_up) return err(std::move(set_up).error());
  // This is a function-local static, so the compile options are looked up once per process, at the
  // first open.
  static const bool synchronous_is_full = build_default_synchronous_is_full();
  if (!synchronous_is_full) {
    if (auto set_up = connection.exec("PRAGMA synchronous = FULL"); !set_up) return err(std::move(set_up).error());
  }
  return connection;
}

SqlResult<Connection> Connection::open(std::string_view path, const ConnectionOptions& options) {
  return open_uri(sqlite_uri(path), options);
}

Connection::Connection(Connection&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    if (db_ != nullptr) sqlite3_close_v2(db_);
    db_ = std::exchange(other.db_, nullptr);
  }
  return *this;
}

Connection::~Connection() {
  if (db_ != nullptr) sqlite3_close_v2(db_);
}

SqlResult<void> Connection::exec(std::string_view sql) {
  // sqlite3_exec needs a NUL-terminated string, which a string_view does not promise; hence the
  // copy.
  std::string text(sql);
  char* message = nullptr;
  const int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &message);
  if (rc != SQLITE_OK) {
    // The message that sqlite3_exec allocates is copied and then released with sqlite3_free, which
    // also accepts null.
    std::string error = message != nullptr ? std::string(message) : std::string(sqlite3_errstr(rc));
    sqlite3_free(message);
    return err(std::move(error));
  }
  return {};
}

SqlResult<Statement> Connection::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  // The length is passed, so no terminator is needed. Statements after the first are ignored
  // because the tail pointer is null.
  const int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) {
    // On failure stmt is null, and finalizing null is harmless.
    sqlite3_finalize(stmt);
    return err(error_text(db_, rc));
  }
  return Statement(stmt, db_);
}

// Counts only the direct changes of the latest statement, not rows changed by triggers.
int64_t Connection::changes() const { return sqlite3_changes64(db_); }

std::string Connection::last_error() const { return sqlite3_errmsg(db_); }

// The moved-from statement keeps a null stmt_, which its destructor finalizes as a no-op.
Statement::Statement(Statement&& other) noexcept
    : stmt_(std::exchange(other.stmt_, nullptr)), db_(other.db_) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    sqlite3_finalize(stmt_);
    stmt_ = std::exchange(other.stmt_, nullptr);
    db_ = other.db_;
  }
  return *this;
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

SqlResult<void> Statement::bind(int index, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so the view need not outlive this call.
  const int rc = sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  if (rc != SQLITE_OK) return err(error_text(db_, rc));
  return {};
}

SqlResult<void> Statement::bind(int index, int64_t value) {
  const int rc = sqlite3_bind_int64(stmt_, index, value);
  if (rc != SQLITE_OK) return err(error_text(db_, rc));
  return {};
}

SqlResult<void> Statement::bind_null(int index) {
  const int rc = sqlite3_bind_null(stmt_, index);
  if (rc != SQLITE_OK) return err(error_text(db_, rc));
  return {};
}

SqlResult<bool> Statement::step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // A busy lock after the timeout, constraint failures and the like all arrive here as text.
  return err(error_text(db_, rc));
}

SqlResult<void> Statement::run() {
  while (true) {
    auto row = step();
    if (!row) return err(std::move(row).error());
    if (!*row) return {};
  }
}

void Statement::reset() {
  // Clearing the bindings means a reused statement never runs with a parameter from its previous
  // use; unbound parameters read as NULL.
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

bool Statement::is_null(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }

std::optional<std::string> Statement::text(int column) const {
  auto view = text_view(column);
  if (!view) return std::nullopt;
  return std::string(*view);
}

SqlResult<std::string> Statement::required_text(int column) const {
  auto view = required_text_view(column);
  if (!view) return err(std::move(view).error());
  return std::string(*view);
}

std::optional<std::string_view> Statement::text_view(int column) const {
  // A null pointer here means SQL NULL. sqlite3_column_bytes is called after sqlite3_column_text,
  // so the length is that of the text just produced.
  const unsigned char* data = sqlite3_column_text(stmt_, column);
  if (data == nullptr) return std::nullopt;
  return std::string_view(reinterpret_cast<const char*>(data), static_cast<size_t>(sqlite3_column_bytes(stmt_, column)));
}

SqlResult<std::string_view> Statement::required_text_view(int column) const {
  auto view = text_view(column);
  if (!view) return err("unexpected NULL in column " + std::string(column_name(column)));
  return *view;
}

int64_t Statement::int64(int column) const { return sqlite3_column_int64(stmt_, column); }

std::string_view Statement::column_name(int column) const {
  const char* name = sqlite3_column_name(stmt_, column);
  // An empty view is returned when SQLite gives no name.
  return name != nullptr ? std::string_view(name) : std::string_view();
}

int Statement::column_count() const { return sqlite3_column_count(stmt_); }

SqlResult<Transaction> Transaction::begin(Connection& connection) {
  // Every transaction here writes. Taking the write lock at the start makes
  // a second writer wait for it under the busy timeout; a deferred one would
  // hold a read lock while it waits to write, which SQLite refuses at once
  // as a deadlock ("database is locked").
  if (auto begun = connection.exec("BEGIN IMMEDIATE"); !begun) return err(std::move(begun).error());
  return Transaction(&connection);
}

Transaction::Transaction(Transaction&& other) noexcept : connection_(std::exchange(other.connection_, nullptr)) {}

Transaction::~Transaction() {
  // A failed ROLLBACK is ignored. This also runs after a failed COMMIT, because commit() clears
  // connection_ only on success.
  if (connection_ != nullptr) (void)connection_->exec("ROLLBACK");
}

SqlResult<void> Transaction::commit() {
  // On failure connection_ stays set, so the destructor issues ROLLBACK and the write lock is
  // released.
  if (auto committed = connection_->exec("COMMIT"); !committed) return committed;
  connection_ = nullptr;
  return {};
}

}  // namespace corvane::db
