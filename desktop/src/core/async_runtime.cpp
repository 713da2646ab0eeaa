#include "core/async_runtime.hpp"

#include <thread>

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

}  // namespace velmora_studio_lib::async_runtime
