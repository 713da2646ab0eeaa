#pragma once
// Pools for work that blocks: handler bodies that run uv, wait on the
// keychain or query the database, and the uv cache prune. A pool starts one
// more thread whenever a task finds no idle one, up to its limit (then tasks
// wait their turn), and lets a thread go after it has been idle for a while,
// so an idle process keeps no threads for work it is not doing.

#include <chrono>
#include <cstddef>
#include <functional>
#include <limits>
#include <memory>

namespace corvane::util::blocking_pool {

// How long an idle pool thread waits for work before it ends.
inline constexpr std::chrono::seconds IDLE_TIMEOUT{10};

// The servers' limit for a pool of their handlers: four threads per usable
// core, enough to keep the cores busy while some of the threads wait.
size_t default_max_threads();

// Starts a detached thread that runs the body it is given; throws
// std::system_error when the system cannot start one.
using ThreadStart = std::function<void(std::function<void()> body)>;
void start_detached_thread(std::function<void()> body);

class Pool {
 public:
  explicit Pool(size_t max_threads = std::numeric_limits<size_t>::max(),
                std::chrono::milliseconds idle_timeout = IDLE_TIMEOUT,
                ThreadStart start_thread = start_detached_thread);
  // Drops the tasks still queued and waits for the running ones to end.
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // Runs `task` on a pool thread. An exception escaping the task is passed
  // to `on_failure` (when given) with its text, on the same thread; it never
  // ends the process. Throws (std::system_error) only when no thread could
  // be started and none is running: the task is then dropped, never run.
  void submit(std::function<void()> task, std::function<void(const char* failure)> on_failure = {});

  // Threads alive now (busy or idle).
  size_t threads() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// The process's pool, without a thread limit: nothing waits behind a slow task.
void submit(std::function<void()> task, std::function<void(const char* failure)> on_failure = {});

}  // namespace corvane::util::blocking_pool
