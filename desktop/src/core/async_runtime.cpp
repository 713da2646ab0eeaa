#include "core/async_runtime.hpp"

#include <queue>
#include <thread>
#include <vector>

#include "util/logging.hpp"

namespace velmora_studio_lib::async_runtime {

Runtime::Runtime(Settings settings) : settings_(settings) {}

void Runtime::spawn(std::function<void()> task) {
  bool start_worker = false;
  bool resident = false;
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(task));
    if (idle_workers_ < queue_.size() && workers_ < settings_.max_workers) {
      start_worker = true;
      resident = workers_ < settings_.resident_workers;
      ++workers_;
    }
  }
  if (start_worker) {
    std::thread([this, resident] { worker_loop(resident); }).detach();
  } else {
    work_ready_.notify_one();
  }
}

bool Runtime::wait_idle(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return idle_.wait_for(lock, timeout, [&] { return queue_.empty() && running_ == 0; });
}

void Runtime::worker_loop(bool resident) {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_workers_;
    bool have_work;
    if (resident) {
      work_ready_.wait(lock, [&] { return !queue_.empty(); });
      have_work = true;
    } else {
      have_work = work_ready_.wait_for(lock, settings_.idle_retire_after,
                                       [&] { return !queue_.empty(); });
    }
    --idle_workers_;
    if (!have_work) {
      --workers_;
      return;
    }
    auto task = std::move(queue_.front());
    queue_.pop_front();
    ++running_;
    lock.unlock();
    try {
      task();
    } catch (const std::exception& e) {
      // A failing task must not take the worker (or the process) with it.
      CORVANE_ERROR("velmora_studio_lib::async_runtime", "Background task failed: ", e.what());
    } catch (...) {
      CORVANE_ERROR("velmora_studio_lib::async_runtime", "Background task failed");
    }
    lock.lock();
    --running_;
    if (queue_.empty() && running_ == 0) idle_.notify_all();
  }
}

Runtime& shared() {
  static Runtime* const runtime = new Runtime(Runtime::Settings{});
  return *runtime;
}

KindLimiter::KindLimiter(Runtime& runtime, std::size_t per_kind, std::size_t max_waiting)
    : runtime_(runtime), per_kind_(per_kind), max_waiting_(max_waiting) {}

bool KindLimiter::spawn(const std::string& kind, std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    Line& line = lines_[kind];
    if (line.running >= per_kind_) {
      if (line.waiting.size() >= max_waiting_) return false;
      line.waiting.push_back(std::move(task));
      return true;
    }
    ++line.running;
  }
  start(kind, std::move(task));
  return true;
}

void KindLimiter::start(const std::string& kind, std::function<void()> task) {
  runtime_.spawn([this, kind, task = std::move(task)]() mutable {
    try {
      task();
    } catch (...) {
      // The slot must still go to the next task of the kind.
      CORVANE_ERROR("velmora_studio_lib::async_runtime", "Background task of kind ", kind, " failed");
    }
    std::function<void()> next;
    {
      std::lock_guard lock(mutex_);
      Line& line = lines_[kind];
      if (line.waiting.empty()) {
        --line.running;
        return;
      }
      next = std::move(line.waiting.front());
      line.waiting.pop_front();
    }
    start(kind, std::move(next));
  });
}

namespace {

// The process's timer: one thread that sleeps until the earliest action.
class Timer {
 public:
  void after(std::chrono::milliseconds delay, std::function<void()> action) {
    {
      std::lock_guard lock(mutex_);
      if (!started_) {
        started_ = true;
        std::thread([this] { run(); }).detach();
      }
      due_.push(Due{std::chrono::steady_clock::now() + delay, next_++, std::move(action)});
    }
    changed_.notify_one();
  }

 private:
  struct Due {
    std::chrono::steady_clock::time_point at;
    uint64_t order;
    std::function<void()> action;
    // The earliest on top, in the order given when equal.
    bool operator<(const Due& other) const { return at != other.at ? at > other.at : order > other.order; }
  };

  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      if (due_.empty()) {
        changed_.wait(lock);
        continue;
      }
      const auto at = due_.top().at;
      if (std::chrono::steady_clock::now() < at) {
        changed_.wait_until(lock, at);
        continue;
      }
      auto action = std::move(const_cast<Due&>(due_.top()).action);
      due_.pop();
      lock.unlock();
      try {
        action();
      } catch (...) {
        CORVANE_ERROR("velmora_studio_lib::async_runtime", "A timed action failed");
      }
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::priority_queue<Due> due_;
  uint64_t next_ = 0;
  bool started_ = false;
};

}  // namespace

void after(std::chrono::milliseconds delay, std::function<void()> action) {
  static Timer* const timer = new Timer();
  timer->after(delay, std::move(action));
}

}  // namespace velmora_studio_lib::async_runtime
