#include "shell/plugins/clipboard/clipboard.hpp"

#include <gtk/gtk.h>

namespace velmora_studio_lib::shell::plugins::clipboard {

void write_text(const std::string& text) {
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  gtk_clipboard_set_text(clipboard, text.c_str(), static_cast<gint>(text.size()));
  // Lets a clipboard manager keep the text once the application has quit.
  gtk_clipboard_set_can_store(clipboard, nullptr, 0);
}

}  // namespace velmora_studio_lib::shell::plugins::clipboard
