#pragma once
// The user's own clicks and key presses in the web view, as the window
// system delivers them: no script of the page can make one. Each may bring
// about one download and one opener. The page's script runs within the
// reach of the user's gesture just as the page's own handler does, so a
// gesture goes to the first call that claims it for a use; any other call
// within its reach gets nothing of it. Safe to use from any thread.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace velmora_studio_lib::shell {

enum class GestureUse { Download, Opener };

class UserGestures {
 public:
  using Clock = std::chrono::steady_clock;
  // How long after the click or key press a claim may come: about as long
  // as browsers let a page act on the user's activation.
  static constexpr std::chrono::milliseconds kDefaultReach{5000};

  explicit UserGestures(std::chrono::milliseconds reach = kDefaultReach);

  // The user clicked or pressed a key in the web view.
  void input(Clock::time_point now = Clock::now());
  // Claims the oldest gesture that came no longer than the reach ago and
  // that nothing claimed for `use` yet; false when there is none.
  bool claim(GestureUse use, Clock::time_point now = Clock::now());

 private:
  // More than anyone clicks and types within the reach.
  static constexpr std::size_t kKept = 64;

  std::chrono::milliseconds reach_;
  std::mutex mutex_;
  // The times of the last kKept gestures, by their number modulo kKept.
  std::array<Clock::time_point, kKept> times_{};
  std::uint64_t count_ = 0;
  // For each use, the number of the next gesture it may claim.
  std::array<std::uint64_t, 2> next_{};
};

}  // namespace velmora_studio_lib::shell
