#pragma once
// What a key press in the web view is, as a gesture of the user's
// (user_gestures.hpp), from the key alone; where the focus is (a text
// field or not) only the page's document knows.

#include <optional>
#include <vector>

#include "shell/user_gestures.hpp"

namespace velmora_studio_lib::shell {

// None for a key that is no gesture at all: a modifier alone, or Escape,
// which closes rather than acts (as browsers count the user's activation).
// Typing for a key that enters or removes text (a letter, a digit, a sign,
// Backspace, Delete) unless Control, Alt or Super is held with it, which
// makes it a shortcut; Key for any other (Return, space, Tab, arrows,
// function keys, shortcuts). `keyval` and `modifiers` are GDK's.
std::optional<UserInput> key_input(unsigned keyval, unsigned modifiers, bool is_modifier);

// Whether a key goes to a text field, as script in the shell's own world
// of the top frame works it out; evaluates to true or false. A frame of
// another origin counts as one: where its focus is cannot be seen.
extern const char* const kFocusInTextFieldScript;

// The keys held down, as one window or widget sees their presses and
// releases (by hardware key code). A key the user holds comes again and
// again as a press without a release between, as the keyboard repeats
// it: that is still the one press, no new gesture and no new answer to a
// dialog.
class KeysDown {
 public:
  // The key went down: true for a press of its own, false for a repeat.
  bool pressed(unsigned keycode);
  void released(unsigned keycode);
  // The keyboard's focus went elsewhere, and with it the releases.
  void clear() { down_.clear(); }

 private:
  std::vector<unsigned> down_;
};

}  // namespace velmora_studio_lib::shell
