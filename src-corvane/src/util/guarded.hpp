#pragma once
// A value read or changed only while its lock is held; the lock is held only
// to copy, set or replace it. The process-wide cells are of this kind: made
// on first access and never destroyed, so that threads outliving main can
// still read them.

#include <mutex>
#include <utility>

namespace corvane::util {

template <class T>
class Guarded {
 public:
  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  T get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }
  void set(T value) {
    std::lock_guard lock(mutex_);
    value_ = std::move(value);
  }
  // Runs `fn` on the value under the lock and returns its result.
  template <class Fn>
  auto with(Fn&& fn) {
    std::lock_guard lock(mutex_);
    return fn(value_);
  }

  // For changing several cells under all their locks at once: lock each
  // mutex(), then write value_locked().
  std::mutex& mutex() const { return mutex_; }
  T& value_locked() { return value_; }
  const T& value_locked() const { return value_; }

 private:
  mutable std::mutex mutex_;
  T value_{};
};

}  // namespace corvane::util
