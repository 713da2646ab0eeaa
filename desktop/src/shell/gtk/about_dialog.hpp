#pragma once
// The application's icon as GTK draws it, and the About dialog of the
// application menu, which shows it as its logo. Without a logo of its own
// GTK's About dialog draws the theme's missing-image mark there.

#include <gtk/gtk.h>

#include "shell/context.hpp"

namespace velmora_studio_lib::shell::gtk {

// The context's window icon, `size` pixels square; null when it has none.
// The caller owns the result.
GdkPixbuf* application_icon(const Context& context, int size = kIconSize);

// The About dialog (name, version, the application's icon as its logo),
// shown over `parent` and modal to it, destroyed when closed.
GtkWidget* show_about_dialog(const Context& context, GtkWindow* parent);

}  // namespace velmora_studio_lib::shell::gtk
