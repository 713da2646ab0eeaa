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
#include <map>
#include <mutex>
#include <string>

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

// Tasks by kind on a runtime: at most `per_kind` of one kind run at once and
// at most `max_waiting` more wait in its line, so that calls of one kind
// that block (a read that never ends, say) hold a few workers, never all of
// them, and every other kind goes on.
class KindLimiter {
 public:
  KindLimiter(Runtime& runtime, std::size_t per_kind, std::size_t max_waiting);
  KindLimiter(const KindLimiter&) = delete;
  KindLimiter& operator=(const KindLimiter&) = delete;

  // Queues the task under its kind; false (and the task dropped) when that
  // kind's line is full. The limiter must outlive its tasks.
  bool spawn(const std::string& kind, std::function<void()> task);

 private:
  struct Line {
    std::size_t running = 0;
    std::deque<std::function<void()>> waiting;
  };
  void start(const std::string& kind, std::function<void()> task);

  Runtime& runtime_;
  const std::size_t per_kind_;
  const std::size_t max_waiting_;
  std::mutex mutex_;
  std::map<std::string, Line, std::less<>> lines_;
};

// Runs `action` once `delay` has passed, on the one timer thread of the
// process (started on first use). Actions must be short: a late answer, not
// work.
void after(std::chrono::milliseconds delay, std::function<void()> action);

}  // namespace velmora_studio_lib::async_runtime
