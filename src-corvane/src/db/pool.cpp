/*
 * Implements the pool around one shared state object, PoolShared, owned jointly by the
 * ConnectionPool and every PooledConnection handed out, so a connection released after the pool is
 * gone still finds its state. build starts a background thread that fills the pool up to max_size
 * and sweeps expired idle connections. checkout takes an idle connection and validates it; on
 * failure it closes it and wakes the thread to replace it. One mutex guards the idle deque, the
 * open count and the flags. Stopping sets a flag, wakes both waits, joins the thread and then
 * closes the idle connections.
 */
#include "db/pool.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "db/paths.hpp"
#include "util/logging.hpp"

namespace corvane::db {

using Clock = std::chrono::steady_clock;

namespace detail {

struct PoolShared {
  // created survives each return, so max_lifetime counts from the first open, while last_used is
  // reset on every return.
  struct Idle {
    Connection connection;
    Clock::time_point created;
    Clock::time_point last_used;
  };

  PoolShared(std::string uri_, PoolSettings settings_) : uri(std::move(uri_)), settings(std::move(settings_)) {}

  const std::string uri;
  const PoolSettings settings;

  mutable std::mutex mutex;
  // Signalled when a connection becomes idle or the pool stops.
  std::condition_variable available;
  // Wakes the background thread: a slot to fill, or the pool stopping.
  std::condition_variable wake_worker;
  std::deque<Idle> idle;
  size_t open = 0;  // idle plus checked out
  bool stopping = false;
  std::optional<std::string> last_error;
  std::thread worker;

  // last_error is never cleared, so a timeout reports the most recent failed open even if later
  // opens succeeded.
  std::string timeout_message() const {
    std::string message(kPoolTimeoutMessage);
    if (last_error) message += ": " + *last_error;
    return message;
  }

  // Closes idle connections that are idle or old for too long; the caller
  // destroys the returned ones after releasing the lock.
  std::vector<Connection> sweep_locked(Clock::time_point now) {
    std::vector<Connection> expired;
    for (auto it = idle.begin(); it != idle.end();) {
      // With the defaults, a connection idle for more than 10 minutes, or opened more than 30
      // minutes ago, is removed.
      if (now - it->last_used > settings.idle_timeout || now - it->created > settings.max_lifetime) {
        expired.push_back(std::move(it->connection));
        it = idle.erase(it);
        // open drops at once, so the worker sees the freed slot on its next pass and refills it.
        --open;
      } else {
        ++it;
      }
    }
    return expired;
  }

  void run_worker() {
    std::unique_lock lock(mutex);
    Clock::time_point next_sweep = Clock::now() + settings.sweep_period;
    while (!stopping) {
      if (Clock::now() >= next_sweep) {
        auto expired = sweep_locked(Clock::now());
        next_sweep = Clock::now() + settings.sweep_period;
        if (!expired.empty()) {
          // The expired connections close without the lock held; continue then rechecks stopping
          // and refills the freed slots.
          lock.unlock();
          expired.clear();
          lock.lock();
          continue;
        }
      }
      // One connection is opened per pass, with the mutex released so checkouts and returns are
      // not held up by a slow open.
      if (open < settings.max_size) {
        lock.unlock();
        auto opened = Connection::open_uri(uri, settings.connection);
        lock.lock();
        // stop may have run during the open; the new connection is then dropped instead of being
        // added.
        if (stopping) break;
        if (opened) {
          const auto now = Clock::now();
          idle.push_back(Idle{std::move(opened).value(), now, now});
          ++open;
          available.notify_one();
        } else {
          last_error = std::move(opened).error();
          CORVANE_DEBUG("corvane::db", "Failed to open pooled connection: ", *last_error);
          // The pause keeps a failing open from retrying without delay; it ends early only when
          // the pool stops.
          wake_worker.wait_for(lock, settings.retry_pause, [&] { return stopping; });
        }
        continue;
      }
      // Sleeps until the next sweep, or earlier when a slot frees or the pool stops.
      wake_worker.wait_until(lock, next_sweep, [&] { return stopping || open < settings.max_size; });
    }
  }

  void stop() {
    {
      std::lock_guard lock(mutex);
      stopping = true;
    }
    wake_worker.notify_all();
    available.notify_all();
    if (worker.joinable()) worker.join();
    std::deque<Idle> closing;
    {
      std::lock_guard lock(mutex);
      // Only idle connections are counted off here; a checked-out one lowers open when give_back
      // sees stopping.
      open -= idle.size();
      closing.swap(idle);
    }
  }
};

}  // namespace detail

PooledConnection& PooledConnection::operator=(PooledConnection&& other) noexcept {
  if (this != &other) {
    // The connection held now is returned first, so assigning over a live handle does not lose its
    // slot.
    give_back();
    pool_ = std::move(other.pool_);
    connection_ = std::move(other.connection_);
    created_ = other.created_;
  }
  return *this;
}

PooledConnection::~PooledConnection() { give_back(); }

void PooledConnection::give_back() {
  if (!pool_) return;
  // pool_ is emptied here, and a moved-from handle's pool_ is null, so each connection is returned
  // at most once.
  auto pool = std::move(pool_);
  std::unique_lock lock(pool->mutex);
  if (pool->stopping) {
    --pool->open;
    lock.unlock();
    return;  // connection_ closes with this object
  }
  pool->idle.push_back(detail::PoolShared::Idle{std::move(connection_), created_, Clock::now()});
  lock.unlock();
  pool->available.notify_one();
}

DbResult<ConnectionPool> ConnectionPool::build(std::string uri, PoolSettings settings) {
  auto shared = std::make_shared<detail::PoolShared>(std::move(uri), std::move(settings));
  ConnectionPool pool(shared);
  detail::PoolShared* raw = shared.get();
  // The thread holds a raw pointer; the pool's destructor calls stop, which joins the thread
  // before the pool gives up its share.
  shared->worker = std::thread([raw] { raw->run_worker(); });

  const auto deadline = Clock::now() + shared->settings.connection_timeout;
  std::unique_lock lock(shared->mutex);
  const bool filled = shared->available.wait_until(
      lock, deadline, [&] { return shared->idle.size() >= shared->settings.max_size; });
  if (!filled) return err(DbError::pool(shared->timeout_message()));
  return pool;
}

ConnectionPool::~ConnectionPool() {
  if (shared_) shared_->stop();
}

DbResult<PooledConnection> ConnectionPool::checkout() {
  auto& shared = *shared_;
  // One deadline, fixed on entry, covers every failed check and every wait below.
  const auto deadline = Clock::now() + shared.settings.connection_timeout;
  std::unique_lock lock(shared.mutex);
  while (true) {
    while (!shared.idle.empty()) {
      detail::PoolShared::Idle item = std::move(shared.idle.back());
      shared.idle.pop_back();
      lock.unlock();
      // Validation runs without the lock; the most recently returned connection, at the back, is
      // tried first.
      auto valid = item.connection.exec("SELECT 1");
      if (valid) return PooledConnection(shared_, std::move(item.connection), item.created);
      CORVANE_ERROR("corvane::db", "Pooled connection failed its check: ", valid.error());
      { Connection closing = std::move(item.connection); }
      lock.lock();
      --shared.open;
      // The failed connection is gone and open has dropped, so the worker is woken to replace it.
      shared.wake_worker.notify_one();
    }
    if (shared.stopping) return err(DbError::pool("pool is shut down"));
    if (shared.open < shared.settings.max_size) shared.wake_worker.notify_one();
    const bool got = shared.available.wait_until(lock, deadline, [&] { return !shared.idle.empty() || shared.stopping; });
    if (!got) return err(DbError::pool(shared.timeout_message()));
  }
}

size_t ConnectionPool::open_count() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->open;
}

size_t ConnectionPool::idle_count() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->idle.size();
}

DbResult<DbPools> create_global_pool() { return create_global_pool(PoolSettings{}); }

DbResult<DbPools> create_global_pool(const PoolSettings& settings) {
  // Fails before any thread starts when the path is unset or its directory cannot be made.
  auto path = get_global_db_path();
  if (!path) return err(std::move(path).error());
  if (auto dir = prepare_database_file(*path); !dir) return err(std::move(dir).error());
  std::string uri = sqlite_uri(*path);
  CORVANE_INFO("corvane::db", "Creating global database pool: ", uri);
  auto pool = ConnectionPool::build(std::move(uri), settings);
  if (!pool) return err(std::move(pool).error());
  return DbPools{std::move(pool).value()};
}

DbResult<PooledConnection> checkout_connection(DbPools& pools) { return pools.global.checkout(); }

}  // namespace corvane::db
