#pragma once
// The application's shared runtime for background tasks (commands that call
// the backend, analytics sends). A task runs on a worker thread; a worker is
// added whenever every existing one is busy, so a slow task never holds back
// the others, and workers beyond the resident ones retire when idle.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace velmora_studio_lib::async_runtime {

class Runtime {
 public:
  struct Settings {
    std::size_t resident_workers = 2;
    std::size_t max_workers = 64;
    std::chrono::milliseconds idle_retire_after{10'000};
  };

  explicit Runtime(Settings settings);
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;
  // Runtimes are process-wide and never destroyed (workers are detached).
  ~Runtime() = delete;

  // Queues the task; it starts as soon as a worker is free. Never blocks.
  void spawn(std::function<void()> task);

  // Waits until no task is queued or running, at most `timeout`; true when
  // idle. For tests and orderly shutdown.
  bool wait_idle(std::chrono::milliseconds timeout);

 private:
  void worker_loop(bool resident);

  Settings settings_;
  std::mutex mutex_;
  std::condition_variable work_ready_;
  std::condition_variable idle_;
  std::deque<std::function<void()>> queue_;
  std::size_t workers_ = 0;
  std::size_t idle_workers_ = 0;
  std::size_t running_ = 0;
};

// The application's shared runtime, created on first use.
Runtime& shared();

}  // namespace velmora_studio_lib::async_runtime
