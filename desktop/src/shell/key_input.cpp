/*
 * Classifies a GDK key press as no gesture, Typing or Key. It also tracks held key codes so that
 * auto-repeat counts as one press, and it holds a script, run in the page, that tells whether
 * focus is in a text field. key_input needs only the keyval and modifiers; KeysDown needs pressed
 * and released calls in event order, and clear when focus leaves.
 */
#include "shell/key_input.hpp"

#include <gdk/gdk.h>

#include <algorithm>

namespace velmora_studio_lib::shell {

std::optional<UserInput> key_input(unsigned keyval, unsigned modifiers, bool is_modifier) {
  if (is_modifier || keyval == GDK_KEY_Escape) return std::nullopt;
  // Any of these modifiers makes even a letter a Key shortcut.
  if ((modifiers & (GDK_CONTROL_MASK | GDK_MOD1_MASK | GDK_SUPER_MASK | GDK_META_MASK)) != 0) return UserInput::Key;
  switch (keyval) {
    case GDK_KEY_space:
    case GDK_KEY_KP_Space:
    case GDK_KEY_Return:
    case GDK_KEY_KP_Enter:
    case GDK_KEY_ISO_Enter:
    case GDK_KEY_Tab:
    case GDK_KEY_ISO_Left_Tab:
      return UserInput::Key;
    case GDK_KEY_BackSpace:
    case GDK_KEY_Delete:
    case GDK_KEY_KP_Delete:
      return UserInput::Typing;
    default:
      break;
  }
  // Other keys are judged by their character. gdk_keyval_to_unicode gives 0 for keys without one
  // (arrows, function keys), so those, control characters below 0x20 and DEL are Key; 'a' (0x61)
  // is Typing.
  const gunichar character = gdk_keyval_to_unicode(keyval);
  return character >= 0x20 && character != 0x7f ? UserInput::Typing : UserInput::Key;
}

bool KeysDown::pressed(unsigned keycode) {
  // A code already held is a repeat and is not added twice.
  if (std::find(down_.begin(), down_.end(), keycode) != down_.end()) return false;
  down_.push_back(keycode);
  return true;
}

// Releasing a code that is not held changes nothing.
void KeysDown::released(unsigned keycode) { std::erase(down_, keycode); }

// document.queryCommandEnabled("insertText") holds wherever typing would
// enter text: inputs, text areas and editable content, also inside a
// shadow tree the page closed to script. The page's own world cannot
// change what these calls answer here.
const char* const kFocusInTextFieldScript = R"JS((() => {
  let doc = document;
  for (;;) {
    if (doc.queryCommandEnabled("insertText")) return true;
    let element = doc.activeElement;
    while (element && element.shadowRoot && element.shadowRoot.activeElement) {
      element = element.shadowRoot.activeElement;
    }
    if (!element) return false;
    if (element.isContentEditable || element.localName === "textarea") return true;
    if (element.localName === "input") {
      const acting = ["button", "checkbox", "color", "file", "hidden", "image", "radio", "range", "reset", "submit"];
      return !acting.includes(String(element.type).toLowerCase());
    }
    if (element.localName !== "iframe" && element.localName !== "frame") return false;
    let inner = null;
    try {
      inner = element.contentDocument;
    } catch (error) {}
    if (!inner) return true;
    doc = inner;
  }
})())JS";

}  // namespace velmora_studio_lib::shell
