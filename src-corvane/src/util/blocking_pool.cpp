#include "util/blocking_pool.hpp"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>

#include "util/cores.hpp"

namespace corvane::util::blocking_pool {
namespace {

struct Task {
  std::function<void()> body;
  std::function<void(const char*)> on_failure;
};

void run(Task& task) {
  try {
    task.body();
  } catch (const std::exception& error) {
    if (task.on_failure) task.on_failure(error.what());
  } catch (...) {
    if (task.on_failure) task.on_failure("unknown failure");
  }
}

}  // namespace

// Shared with the pool's threads, which are detached: a thread that is
// ending may still hold it after the pool is gone.
struct Pool::State {
  State(size_t max, std::chrono::milliseconds idle_after, ThreadStart start)
      : max_threads(max), idle_timeout(idle_after), start_thread(std::move(start)) {}

  const size_t max_threads;
  const std::chrono::milliseconds idle_timeout;
  const ThreadStart start_thread;
  std::mutex mutex;
  std::condition_variable ready;     // a task was queued, or the pool stops
  std::condition_variable finished;  // a task ended
  std::deque<Task> queue;
  size_t threads = 0;
  size_t idle = 0;
  size_t running = 0;
  bool stopping = false;

  static void work(const std::shared_ptr<State>& self) {
    std::unique_lock lock(self->mutex);
    for (;;) {
      ++self->idle;
      const bool woke = self->ready.wait_for(lock, self->idle_timeout,
                                             [&] { return self->stopping || !self->queue.empty(); });
      --self->idle;
      if (!woke || self->stopping) break;
      Task task = std::move(self->queue.front());
      self->queue.pop_front();
      ++self->running;
      lock.unlock();
      run(task);
      task = {};  // what the task holds goes before the pool may be destroyed
      lock.lock();
      --self->running;
      self->finished.notify_all();
    }
    --self->threads;
  }
};

void start_detached_thread(std::function<void()> body) { std::thread(std::move(body)).detach(); }

Pool::Pool(size_t max_threads, std::chrono::milliseconds idle_timeout, ThreadStart start_thread)
    : state_(std::make_shared<State>(max_threads == 0 ? 1 : max_threads, idle_timeout, std::move(start_thread))) {}

Pool::~Pool() {
  std::deque<Task> dropped;
  std::unique_lock lock(state_->mutex);
  state_->stopping = true;
  dropped.swap(state_->queue);
  state_->ready.notify_all();
  state_->finished.wait(lock, [this] { return state_->running == 0; });
  lock.unlock();
  // `dropped` goes here, outside the lock: its tasks may own what they
  // would have answered to.
}

void Pool::submit(std::function<void()> task, std::function<void(const char* failure)> on_failure) {
  std::lock_guard lock(state_->mutex);
  state_->queue.push_back(Task{std::move(task), std::move(on_failure)});
  // Every idle thread takes one queued task; start one more when they do
  // not suffice and the limit allows.
  if (state_->idle >= state_->queue.size() || state_->threads >= state_->max_threads) {
    state_->ready.notify_one();
    return;
  }
  // Started under the lock: a failed start can then still take back the
  // task it queued, which is the last one.
  try {
    state_->start_thread([state = state_] { State::work(state); });
    ++state_->threads;
  } catch (...) {
    // A thread already running takes the task in its turn.
    if (state_->threads > 0) return;
    state_->queue.pop_back();
    throw;
  }
}

size_t default_max_threads() { return 4 * static_cast<size_t>(usable_cores()); }

size_t Pool::threads() const {
  std::lock_guard lock(state_->mutex);
  return state_->threads;
}

void submit(std::function<void()> task, std::function<void(const char* failure)> on_failure) {
  // Never destroyed: detached pool threads may still use it while the process ends.
  static Pool* const process_pool = new Pool;
  process_pool->submit(std::move(task), std::move(on_failure));
}

}  // namespace corvane::util::blocking_pool
