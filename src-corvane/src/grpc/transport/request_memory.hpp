#pragma once
// What all of a server's connections together may hold of request messages
// not yet whole (and promise to take through their windows) beyond what each
// connection's first window lets its peer send anyway. A connection draws on
// it before it lets a peer send more, and gives back what it no longer holds.

#include <atomic>
#include <cstddef>

namespace corvane::grpc_server::transport {

class RequestMemory {
 public:
  explicit RequestMemory(size_t limit) : limit_(limit) {}

  // Takes `bytes` if they fit under the limit. Safe from any thread.
  bool take(size_t bytes) {
    for (size_t now = used_.load(std::memory_order_relaxed); now + bytes <= limit_;) {
      if (used_.compare_exchange_weak(now, now + bytes, std::memory_order_relaxed)) return true;
    }
    return false;
  }
  // Takes `bytes` whether or not they fit: for memory already held, which
  // must still count.
  void take_anyway(size_t bytes) { used_.fetch_add(bytes, std::memory_order_relaxed); }
  void give(size_t bytes) { used_.fetch_sub(bytes, std::memory_order_relaxed); }

  size_t used() const { return used_.load(std::memory_order_relaxed); }
  size_t limit() const { return limit_; }

 private:
  const size_t limit_;
  std::atomic<size_t> used_{0};
};

}  // namespace corvane::grpc_server::transport
