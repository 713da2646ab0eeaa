#include "shell/user_gestures.hpp"

namespace velmora_studio_lib::shell {

UserGestures::UserGestures(std::chrono::milliseconds reach) : reach_(reach) {}

void UserGestures::input(Clock::time_point now) {
  std::lock_guard lock(mutex_);
  times_[count_ % kKept] = now;
  ++count_;
}

bool UserGestures::claim(GestureUse use, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  auto& next = next_[static_cast<std::size_t>(use)];
  // Gestures no longer kept, or past their reach, are claimed by nobody.
  if (count_ > kKept && next < count_ - kKept) next = count_ - kKept;
  while (next < count_ && now - times_[next % kKept] > reach_) ++next;
  if (next == count_) return false;
  ++next;
  return true;
}

}  // namespace velmora_studio_lib::shell
