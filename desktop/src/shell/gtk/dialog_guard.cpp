#include "shell/gtk/dialog_guard.hpp"

#include "shell/key_input.hpp"

namespace velmora_studio_lib::shell::gtk {
namespace {

constexpr const char* kHoldKey = "velmora-input-hold";
constexpr gint kAccepting[] = {GTK_RESPONSE_ACCEPT, GTK_RESPONSE_OK, GTK_RESPONSE_YES, GTK_RESPONSE_APPLY};

struct Hold {
  GtkDialog* dialog;
  std::chrono::milliseconds length;
  guint timer = 0;
  bool started = false;
  bool holding = true;
  // The keys seen going down and not yet up: a key the user was holding
  // as the dialog came (the Return that opened it, leaned on) keeps
  // repeating past the hold, and is no answer to the dialog.
  KeysDown down;
};

void set_accepting(GtkDialog* dialog, bool sensitive) {
  for (const gint response : kAccepting) gtk_dialog_set_response_sensitive(dialog, response, sensitive);
}

gboolean release(gpointer data) {
  auto* hold = static_cast<Hold*>(data);
  hold->timer = 0;
  hold->holding = false;
  set_accepting(hold->dialog, true);
  // A box whose only button was held had nothing to take the focus when
  // it came; it gets what it would have had.
  if (gtk_window_get_focus(GTK_WINDOW(hold->dialog)) == nullptr) {
    gtk_widget_child_focus(GTK_WIDGET(hold->dialog), GTK_DIR_TAB_FORWARD);
  }
  return G_SOURCE_REMOVE;
}

// Before the window's own handler, which passes keys to its focus widget.
gboolean on_key_press(GtkWidget*, GdkEventKey* event, gpointer data) {
  auto* hold = static_cast<Hold*>(data);
  const bool own_press = hold->down.pressed(event->hardware_keycode);
  return hold->holding || !own_press;
}

gboolean on_key_release(GtkWidget*, GdkEventKey* event, gpointer data) {
  auto* hold = static_cast<Hold*>(data);
  hold->down.released(event->hardware_keycode);
  return hold->holding;
}

// The releases of the keys down now go elsewhere.
gboolean on_focus_out(GtkWidget*, GdkEventFocus*, gpointer data) {
  static_cast<Hold*>(data)->down.clear();
  return FALSE;
}

// From when it is on screen, not from when it was made: a busy main loop
// may take a while to show it.
gboolean on_mapped(GtkWidget*, GdkEvent*, gpointer data) {
  auto* hold = static_cast<Hold*>(data);
  if (!hold->started) {
    hold->started = true;
    hold->timer = g_timeout_add(static_cast<guint>(hold->length.count()), release, hold);
  }
  return FALSE;
}

}  // namespace

void hold_input_at_first(GtkDialog* dialog, std::chrono::milliseconds hold) {
  auto* state = new Hold{dialog, hold, 0, false, true, {}};
  // Goes with the dialog, and its timer with it.
  g_object_set_data_full(G_OBJECT(dialog), kHoldKey, state, [](gpointer data) {
    auto* hold = static_cast<Hold*>(data);
    if (hold->timer != 0) g_source_remove(hold->timer);
    delete hold;
  });
  set_accepting(dialog, false);
  gtk_widget_add_events(GTK_WIDGET(dialog), GDK_STRUCTURE_MASK);
  g_signal_connect(dialog, "key-press-event", G_CALLBACK(on_key_press), state);
  g_signal_connect(dialog, "key-release-event", G_CALLBACK(on_key_release), state);
  g_signal_connect(dialog, "focus-out-event", G_CALLBACK(on_focus_out), state);
  g_signal_connect(dialog, "map-event", G_CALLBACK(on_mapped), state);
}

GtkWidget* page_file_chooser(const std::string& title, GtkWindow* parent, GtkFileChooserAction action,
                             const char* accept_label, std::chrono::milliseconds hold) {
  GtkWidget* dialog = gtk_file_chooser_dialog_new(title.c_str(), parent, action, "_Cancel", GTK_RESPONSE_CANCEL,
                                                  accept_label, GTK_RESPONSE_ACCEPT, nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  gtk_window_set_modal(GTK_WINDOW(dialog), parent != nullptr);
  gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(dialog), TRUE);
  hold_input_at_first(GTK_DIALOG(dialog), hold);
  return dialog;
}

}  // namespace velmora_studio_lib::shell::gtk
