#pragma once
// A dialog the page caused ignores the keyboard, and its default button
// (the one that accepts: Save, Open, Ok, Yes), for its first second on
// screen, as browsers' download dialogs do. A page that opened one while
// the user was typing would otherwise take the rest of the typing as the
// dialog's input, and the Return meant for the page as its Save. A key
// held down from before (repeating, as the keyboard repeats a held key)
// stays ignored until it is let go. Main thread only.

#include <gtk/gtk.h>

#include <chrono>
#include <string>

namespace velmora_studio_lib::shell::gtk {

inline constexpr std::chrono::milliseconds kPageDialogHold{1000};

// Holds the dialog's keys and accepting buttons from when it is first
// mapped until `hold` has passed. Call once its buttons are in place.
void hold_input_at_first(GtkDialog* dialog, std::chrono::milliseconds hold = kPageDialogHold);

// A file chooser for the page's open or save: Cancel and `accept_label`
// (the default), modal to `parent`, local files only, held as above. The
// caller owns it (gtk_widget_destroy once it answered).
GtkWidget* page_file_chooser(const std::string& title, GtkWindow* parent, GtkFileChooserAction action,
                             const char* accept_label, std::chrono::milliseconds hold = kPageDialogHold);

}  // namespace velmora_studio_lib::shell::gtk
