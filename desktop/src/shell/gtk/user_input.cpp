// The user's clicks and key presses in the web view. They reach the view
// from the window system before the page sees them; a page's script can
// make events of its own, but none of these.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>

#include "shell/bridge_script.hpp"
#include "shell/gtk/gtk_shell.hpp"
#include "shell/key_input.hpp"

namespace velmora_studio_lib::shell::gtk {
namespace {

gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
  // A double click comes as two presses and one more event: the presses count.
  if (event->type == GDK_BUTTON_PRESS) static_cast<GtkShell*>(data)->user_gestures().input(UserInput::Click);
  return FALSE;
}

struct PendingKey {
  GtkShell* shell;
  UserInput input;
  UserGestures::Clock::time_point at;
  // A key held down, come again.
  bool repeat;
};

void on_focus_known(GObject* view, GAsyncResult* result, gpointer data) {
  std::unique_ptr<PendingKey> key(static_cast<PendingKey*>(data));
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
  // Where the key went cannot be told: it counts as typing.
  const bool in_text_field = value == nullptr || !jsc_value_is_boolean(value) || jsc_value_to_boolean(value);
  g_clear_error(&error);
  if (value != nullptr) g_object_unref(value);
  const UserInput input = in_text_field ? UserInput::Typing : key->input;
  if (key->repeat) {
    key->shell->user_gestures().repeated(input, key->at);
  } else {
    key->shell->user_gestures().input(input, key->at);
  }
}

struct ViewKeys {
  GtkShell* shell;
  KeysDown down;
};

gboolean on_key_press(GtkWidget* widget, GdkEventKey* event, gpointer data) {
  auto* keys = static_cast<ViewKeys*>(data);
  // A key held down is one press, however often it repeats: each repeat
  // would otherwise admit another download, opener and dialog. Its
  // repeats in a text field are still typing.
  const bool repeat = !keys->down.pressed(event->hardware_keycode);
  const auto input = key_input(event->keyval, event->state, event->is_modifier);
  if (!input) return FALSE;
  auto* key = new PendingKey{keys->shell, *input, UserGestures::Clock::now(), repeat};
  // Where the focus is, asked of the shell's own script world before the
  // key reaches the page: this request goes to the page's process ahead of
  // the key, and its answer comes back ahead of anything the page does
  // about the key, so the key is counted before the page can claim it.
  const std::string world(kScriptWorld);
  webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(widget), kFocusInTextFieldScript, -1, world.c_str(), nullptr,
                                      nullptr, on_focus_known, key);
  return FALSE;
}

gboolean on_key_release(GtkWidget*, GdkEventKey* event, gpointer data) {
  static_cast<ViewKeys*>(data)->down.released(event->hardware_keycode);
  return FALSE;
}

// A dialog took the keyboard: the releases of the keys down now go to it,
// and the next press here is a press of its own.
gboolean on_focus_out(GtkWidget*, GdkEventFocus*, gpointer data) {
  static_cast<ViewKeys*>(data)->down.clear();
  return FALSE;
}

}  // namespace

void connect_user_gestures(GtkShell& shell, GtkWidget* view) {
  auto* keys = new ViewKeys{&shell, {}};
  g_object_set_data_full(G_OBJECT(view), "velmora-keys-down", keys,
                         [](gpointer data) { delete static_cast<ViewKeys*>(data); });
  g_signal_connect(view, "button-press-event", G_CALLBACK(on_button_press), &shell);
  g_signal_connect(view, "key-press-event", G_CALLBACK(on_key_press), keys);
  g_signal_connect(view, "key-release-event", G_CALLBACK(on_key_release), keys);
  g_signal_connect(view, "focus-out-event", G_CALLBACK(on_focus_out), keys);
}

}  // namespace velmora_studio_lib::shell::gtk
