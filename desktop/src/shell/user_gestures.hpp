#pragma once
// The user's own clicks and key presses in the web view, as the window
// system delivers them: no script of the page can make one. Each may bring
// about one download, one opener and one dialog. The page's script runs
// within the reach of the user's gesture just as the page's own handler
// does, so a gesture goes to the first call that claims it for a use; any
// other call within its reach gets nothing of it.
//
// Typing is no gesture for a download or a dialog: a page that started one
// on a key press in a text field would have its save dialog take the rest
// of the typing as a file name, and the Return meant for the field as the
// Save. Typing also ends the reach of the clicks before it for those uses
// (the click that put the focus in the field was for the field). Safe to
// use from any thread.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>

namespace velmora_studio_lib::shell {

enum class GestureUse { Download, Opener, Dialog };

// What the user did in the web view.
enum class UserInput {
  // A press of a mouse button.
  Click,
  // A key that acts: Return on a link or button, space, Tab, an arrow.
  Key,
  // A key that types: one that enters or removes text, any key made for a
  // text field, and any key that follows typing within the typing pause
  // (the page may have moved the focus out of the field meanwhile).
  Typing,
};

// How long after the click or key press a claim of each use may come.
struct GestureReach {
  // About as long as browsers let a page act on the user's activation.
  std::chrono::milliseconds download{5000};
  std::chrono::milliseconds opener{5000};
  // A dialog may follow a click after a while (an export that asks the
  // backend first); one click still opens no more than one.
  std::chrono::milliseconds dialog{60000};
};

class UserGestures {
 public:
  using Clock = std::chrono::steady_clock;

  // How long after a typing key another key still counts as typing.
  static constexpr std::chrono::milliseconds kDefaultTypingPause{1000};

  explicit UserGestures(GestureReach reach = {}, std::chrono::milliseconds typing_pause = kDefaultTypingPause);

  // The user clicked or pressed a key in the web view at `at`.
  void input(UserInput what = UserInput::Click, Clock::time_point at = Clock::now());
  // A key the user holds down came again at `at`, as the keyboard repeats
  // it: no gesture of its own, but a key that types keeps the typing going.
  void repeated(UserInput what, Clock::time_point at = Clock::now());
  // Claims the oldest gesture for `use` that came no longer than its reach
  // ago and that nothing claimed for `use` yet; false when there is none.
  bool claim(GestureUse use, Clock::time_point now = Clock::now());

 private:
  // More than anyone clicks and types within a reach.
  static constexpr std::size_t kKept = 64;
  static constexpr std::size_t kUses = 3;

  std::chrono::milliseconds reach_of(GestureUse use) const;
  // Typing at `at` (or a key within the typing pause, which is typing):
  // true when it is, and then what came before it is spent for the uses
  // typing does not admit. The caller holds the mutex.
  bool typed(UserInput what, Clock::time_point at);

  GestureReach reach_;
  std::chrono::milliseconds typing_pause_;
  std::mutex mutex_;
  // The last kKept gestures, by their number modulo kKept: when, and for
  // which uses (a bit for each).
  std::array<Clock::time_point, kKept> times_{};
  std::array<unsigned, kKept> uses_{};
  std::uint64_t count_ = 0;
  // For each use, the number of the next gesture it may claim.
  std::array<std::uint64_t, kUses> next_{};
  std::optional<Clock::time_point> last_typing_;
};

}  // namespace velmora_studio_lib::shell
