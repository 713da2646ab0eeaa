/*
 * Keeps the admitted connections in one list under a mutex. admit() adds an entry; when live
 * entries have reached the cap, it first marks a victim and then calls that victim's evict.
 * release() removes an entry once its connection has closed.
 */
#include "grpc/transport/admission.hpp"

namespace corvane::grpc_server::transport {

std::shared_ptr<Admission::Entry> Admission::admit(std::function<void()> evict) {
  std::function<void()> victim_evict;
  std::shared_ptr<Entry> entry;
  {
    std::lock_guard lock(mutex_);
    // Entries already told to go do not count here: with cap 2, three entries of which one is
    // evicting give 3 - 1 = 2, so one more victim is sought.
    if (entries_.size() - evicting_ >= cap_) {
      if (evicting_ >= MAX_PENDING_EVICTIONS) return nullptr;
      // Oldest first: a connection that never greeted, then the one quiet
      // for longest. One with a stream open is never chosen.
      Entry* chosen = nullptr;
      for (const auto& held : entries_) {
        if (held->evicting) continue;
        const bool greeted = held->greeted.load(std::memory_order_relaxed);
        if (!greeted) {
          // Any ungreeted entry displaces a greeted choice; between two ungreeted ones the earlier
          // admitted wins.
          if (chosen == nullptr || chosen->greeted.load(std::memory_order_relaxed) ||
              held->admitted < chosen->admitted) {
            chosen = held.get();
          }
          continue;
        }
        if (held->busy.load(std::memory_order_relaxed)) continue;
        if (chosen == nullptr || (chosen->greeted.load(std::memory_order_relaxed) &&
                                  held->quiet_since.load(std::memory_order_relaxed) <
                                      chosen->quiet_since.load(std::memory_order_relaxed))) {
          chosen = held.get();
        }
      }
      if (chosen == nullptr) return nullptr;
      chosen->evicting = true;
      ++evicting_;
      // Copied while still locked, since a release() after the lock is dropped may erase and free
      // the chosen entry.
      victim_evict = chosen->evict;
    }
    entry = std::make_shared<Entry>();
    entry->evict = std::move(evict);
    entry->place = entries_.insert(entries_.end(), entry);
  }
  // Outside the lock: it posts to the victim's loop.
  if (victim_evict) victim_evict();
  return entry;
}

void Admission::release(const std::shared_ptr<Entry>& entry) {
  std::lock_guard lock(mutex_);
  if (entry->place == entries_.end()) return;
  if (entry->evicting) --evicting_;
  entries_.erase(entry->place);
  entry->place = entries_.end();
}

size_t Admission::held() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

}  // namespace corvane::grpc_server::transport
