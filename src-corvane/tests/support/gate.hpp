#pragma once
// Work that stays busy until the test opens the gate, counting how much of
// it is busy at once.

#include <algorithm>
#include <condition_variable>
#include <mutex>

namespace corvane::testing {

struct Gate {
  std::mutex mutex;
  std::condition_variable changed;
  bool open = false;
  int waiting = 0, most_waiting = 0, done = 0;

  // Waits until the gate is open.
  void pass() {
    std::unique_lock lock(mutex);
    most_waiting = std::max(most_waiting, ++waiting);
    changed.wait(lock, [this] { return open; });
    --waiting;
    ++done;
  }
  void release() {
    std::lock_guard lock(mutex);
    open = true;
    changed.notify_all();
  }
  // `f`'s result, read under the gate's lock.
  template <class F>
  auto read(F f) {
    std::lock_guard lock(mutex);
    return f();
  }
};

}  // namespace corvane::testing
