#include "utils/blocking_pool.hpp"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>

namespace corvane::utils::blocking_pool {
namespace {

struct Task {
  std::function<void()> body;
  std::function<void(const char*)> on_failure;
};

class Pool {
 public:
  void submit(Task task) {
    std::unique_lock lock(mutex_);
    queue_.push_back(std::move(task));
    // Every idle thread takes one queued task; start one more when they do not suffice.
    if (idle_ >= queue_.size()) {
      ready_.notify_one();
      return;
    }
    lock.unlock();
    std::thread([this] { work(); }).detach();
  }

 private:
  void work() {
    std::unique_lock lock(mutex_);
    for (;;) {
      ++idle_;
      const bool woke = ready_.wait_for(lock, IDLE_TIMEOUT, [this] { return !queue_.empty(); });
      --idle_;
      if (!woke) return;
      Task task = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      run(task);
      lock.lock();
    }
  }

  static void run(Task& task) {
    try {
      task.body();
    } catch (const std::exception& error) {
      if (task.on_failure) task.on_failure(error.what());
    } catch (...) {
      if (task.on_failure) task.on_failure("unknown failure");
    }
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Task> queue_;
  size_t idle_ = 0;
};

// Never destroyed: detached pool threads may still use it while the process ends.
Pool& pool() {
  static Pool* const instance = new Pool;
  return *instance;
}

}  // namespace

void submit(std::function<void()> task, std::function<void(const char* failure)> on_failure) {
  pool().submit(Task{std::move(task), std::move(on_failure)});
}

}  // namespace corvane::utils::blocking_pool
