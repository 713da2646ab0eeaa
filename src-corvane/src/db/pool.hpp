#pragma once
// The connection pool of the global database, and DbPools, the value that
// start-up builds once and shares with the HTTP router as its state.
//
// A background thread keeps `max_size` connections open: it opens missing
// ones (retrying failed opens), and every sweep period closes connections
// idle longer than `idle_timeout` or older than `max_lifetime` so that they
// are replaced. A checkout validates the connection with "SELECT 1".

#include <chrono>
#include <memory>
#include <string>

#include "db/connection.hpp"
#include "db/error.hpp"

namespace corvane::db {

struct PoolSettings {
  size_t max_size = 10;
  // Longest wait for a connection at checkout, and for the build.
  std::chrono::milliseconds connection_timeout{30'000};
  std::chrono::milliseconds idle_timeout{600'000};
  std::chrono::milliseconds max_lifetime{1'800'000};
  std::chrono::milliseconds sweep_period{30'000};
  // Pause after a failed open before the next attempt.
  std::chrono::milliseconds retry_pause{1'000};
  ConnectionOptions connection;
};

inline constexpr std::string_view kPoolTimeoutMessage = "timed out waiting for connection";

namespace detail {
struct PoolShared;
}

// A connection checked out of a pool; it goes back when this is destroyed.
class PooledConnection {
 public:
  PooledConnection(PooledConnection&&) noexcept = default;
  PooledConnection& operator=(PooledConnection&&) noexcept;
  PooledConnection(const PooledConnection&) = delete;
  PooledConnection& operator=(const PooledConnection&) = delete;
  ~PooledConnection();

  Connection& operator*() { return connection_; }
  Connection* operator->() { return &connection_; }

 private:
  friend class ConnectionPool;
  PooledConnection(std::shared_ptr<detail::PoolShared> pool, Connection connection,
                   std::chrono::steady_clock::time_point created)
      : pool_(std::move(pool)), connection_(std::move(connection)), created_(created) {}
  void give_back();

  std::shared_ptr<detail::PoolShared> pool_;
  Connection connection_;
  std::chrono::steady_clock::time_point created_;
};

class ConnectionPool {
 public:
  // Starts the pool over `uri` and waits until all `max_size` connections
  // are open, for at most the connection timeout; PoolError
  // "timed out waiting for connection[: <last open error>]" otherwise.
  static DbResult<ConnectionPool> build(std::string uri, PoolSettings settings = {});

  ConnectionPool(ConnectionPool&&) noexcept = default;
  ConnectionPool& operator=(ConnectionPool&&) noexcept = default;
  ConnectionPool(const ConnectionPool&) = delete;
  ConnectionPool& operator=(const ConnectionPool&) = delete;
  // Stops the background thread; connections still checked out close when
  // they are released.
  ~ConnectionPool();

  // An idle, validated connection, waiting up to the connection timeout;
  // PoolError "timed out waiting for connection[: <last open error>]".
  DbResult<PooledConnection> checkout();

  // Connections open now (idle and checked out) and idle now.
  size_t open_count() const;
  size_t idle_count() const;

 private:
  explicit ConnectionPool(std::shared_ptr<detail::PoolShared> shared) : shared_(std::move(shared)) {}
  std::shared_ptr<detail::PoolShared> shared_;
};

// The shared database state: the pool of the global database. Project
// databases are never pooled.
struct DbPools {
  ConnectionPool global;
};

// Builds the pool of the global database, creating its directory.
DbResult<DbPools> create_global_pool();
DbResult<DbPools> create_global_pool(const PoolSettings& settings);

// A connection of the global pool, for one request.
DbResult<PooledConnection> checkout_connection(DbPools& pools);

}  // namespace corvane::db
