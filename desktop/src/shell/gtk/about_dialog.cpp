#include "shell/gtk/about_dialog.hpp"

namespace velmora_studio_lib::shell::gtk {
namespace {

// The logo's size in the dialog: what desktops show an application's icon
// at in its About box.
constexpr int kLogoSize = 64;

}  // namespace

GdkPixbuf* application_icon(const Context& context, int size) {
  if (context.default_window_icon == nullptr) return nullptr;
  // The pixels are the context's, constant for the life of the process.
  GdkPixbuf* icon = gdk_pixbuf_new_from_data(context.default_window_icon->data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                             kIconSize, kIconSize, kIconSize * 4, nullptr, nullptr);
  if (size == kIconSize) return icon;
  GdkPixbuf* scaled = gdk_pixbuf_scale_simple(icon, size, size, GDK_INTERP_BILINEAR);
  g_object_unref(icon);
  return scaled;
}

GtkWidget* show_about_dialog(const Context& context, GtkWindow* parent) {
  GtkWidget* dialog = gtk_about_dialog_new();
  GtkAboutDialog* about = GTK_ABOUT_DIALOG(dialog);
  gtk_about_dialog_set_program_name(about, context.package_info.name.c_str());
  gtk_about_dialog_set_version(about, context.package_info.version.text().c_str());
  if (GdkPixbuf* logo = application_icon(context, kLogoSize)) {
    gtk_about_dialog_set_logo(about, logo);
    g_object_unref(logo);
  }
  if (parent != nullptr) {
    gtk_window_set_transient_for(GTK_WINDOW(dialog), parent);
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
  }
  g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  gtk_window_present(GTK_WINDOW(dialog));
  return dialog;
}

}  // namespace velmora_studio_lib::shell::gtk
