// The user's clicks and key presses in the web view. They reach the view
// from the window system before the page sees them; a page's script can
// make events of its own, but none of these.

#include <gdk/gdkkeysyms.h>
#include <gtk/gtk.h>

#include "shell/gtk/gtk_shell.hpp"

namespace velmora_studio_lib::shell::gtk {
namespace {

gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
  // A double click comes as two presses and one more event: the presses count.
  if (event->type == GDK_BUTTON_PRESS) static_cast<GtkShell*>(data)->user_gestures().input();
  return FALSE;
}

gboolean on_key_press(GtkWidget*, GdkEventKey* event, gpointer data) {
  // As browsers count the user's activation: neither a modifier alone nor
  // Escape, which closes rather than acts.
  if (!event->is_modifier && event->keyval != GDK_KEY_Escape) static_cast<GtkShell*>(data)->user_gestures().input();
  return FALSE;
}

}  // namespace

void connect_user_gestures(GtkShell& shell, GtkWidget* view) {
  g_signal_connect(view, "button-press-event", G_CALLBACK(on_button_press), &shell);
  g_signal_connect(view, "key-press-event", G_CALLBACK(on_key_press), &shell);
}

}  // namespace velmora_studio_lib::shell::gtk
