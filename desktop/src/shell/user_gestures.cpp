/*
 * Records each gesture in a ring of kKept slots by its number modulo kKept, with its time and a
 * bit mask of the uses it may serve, and keeps per use a cursor to the next gesture that use may
 * claim. A typing gesture gets only the Opener bit and moves the Download and Dialog cursors past
 * every earlier gesture; claim skips what is overwritten, lacks the use's bit or is out of reach.
 */
#include "shell/user_gestures.hpp"

namespace velmora_studio_lib::shell {
namespace {

constexpr unsigned bit(GestureUse use) { return 1u << static_cast<unsigned>(use); }

}  // namespace

UserGestures::UserGestures(GestureReach reach, std::chrono::milliseconds typing_pause)
    : reach_(reach), typing_pause_(typing_pause) {}

std::chrono::milliseconds UserGestures::reach_of(GestureUse use) const {
  switch (use) {
    case GestureUse::Download:
      return reach_.download;
    case GestureUse::Opener:
      return reach_.opener;
    case GestureUse::Dialog:
      return reach_.dialog;
  }
  return std::chrono::milliseconds{0};
}

bool UserGestures::typed(UserInput what, Clock::time_point at) {
  if (what == UserInput::Key && last_typing_ && at >= *last_typing_ && at - *last_typing_ <= typing_pause_) {
    what = UserInput::Typing;
  }
  if (what != UserInput::Typing) return false;
  last_typing_ = at;
  // What came before the typing is spent for these uses.
  for (const auto use : {GestureUse::Download, GestureUse::Dialog}) next_[static_cast<std::size_t>(use)] = count_;
  return true;
}

void UserGestures::repeated(UserInput what, Clock::time_point at) {
  std::lock_guard lock(mutex_);
  typed(what, at);
}

void UserGestures::input(UserInput what, Clock::time_point at) {
  std::lock_guard lock(mutex_);
  unsigned uses = bit(GestureUse::Download) | bit(GestureUse::Opener) | bit(GestureUse::Dialog);
  // Typing is no gesture for a download or a dialog, itself included.
  if (typed(what, at)) uses = bit(GestureUse::Opener);
  times_[count_ % kKept] = at;
  uses_[count_ % kKept] = uses;
  ++count_;
}

bool UserGestures::claim(GestureUse use, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  auto& next = next_[static_cast<std::size_t>(use)];
  // Gestures no longer kept, or past their reach, are claimed by nobody.
  if (count_ > kKept && next < count_ - kKept) next = count_ - kKept;
  const auto reach = reach_of(use);
  while (next < count_ && ((uses_[next % kKept] & bit(use)) == 0 || now - times_[next % kKept] > reach)) ++next;
  if (next == count_) return false;
  ++next;
  return true;
}

}  // namespace velmora_studio_lib::shell
