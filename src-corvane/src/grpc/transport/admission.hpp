#pragma once
// The cap on the connections a server holds at once. A connection past the
// cap does not wait for a place: the one that has done least for longest
// makes room for it (one that never finished its HTTP/2 preface, else the
// one quiet for longest: no operation of its calls under way and none of
// its streams moving on), so that a local program that opens connections
// and sends nothing, finishes the preface and then idles, or begins a call
// and never finishes it, cannot keep a client that means to call out. Only
// when every connection has an operation under way is the newcomer refused.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>

namespace corvane::grpc_server::transport {

// Connections evicted but not yet closed; past this many a newcomer is
// refused rather than one more connection asked to go.
inline constexpr size_t MAX_PENDING_EVICTIONS = 64;

class Admission {
 public:
  using Clock = std::chrono::steady_clock;

  // One admitted connection: its loop keeps the state current, and the
  // admission reads it to choose whom to evict.
  struct Entry {
    // Asks the connection's loop to end it.
    std::function<void()> evict;
    const Clock::time_point admitted = Clock::now();
    // The preface and the peer's first SETTINGS have arrived.
    std::atomic<bool> greeted{false};
    // Some call's operation is under way: the server, not the peer, holds
    // the connection.
    std::atomic<bool> busy{false};
    // Since when the connection has not been busy and no stream of it has
    // moved on, as a count of the clock's ticks.
    std::atomic<Clock::rep> quiet_since{Clock::now().time_since_epoch().count()};

   private:
    friend class Admission;
    std::list<std::shared_ptr<Entry>>::iterator place;
    bool evicting = false;
  };

  explicit Admission(size_t cap) : cap_(cap == 0 ? 1 : cap) {}

  size_t cap() const { return cap_; }

  // A place for a new connection, whose `evict` the caller fills in before
  // the entry can be chosen; null when it is refused. At the cap, the
  // connection chosen to make room is told to go first.
  std::shared_ptr<Entry> admit(std::function<void()> evict);

  // The connection of `entry` has closed. Safe from any thread.
  void release(const std::shared_ptr<Entry>& entry);

  // Connections held now, those evicted but not yet closed included.
  size_t held() const;

 private:
  const size_t cap_;
  mutable std::mutex mutex_;
  std::list<std::shared_ptr<Entry>> entries_;
  size_t evicting_ = 0;
};

}  // namespace corvane::grpc_server::transport
