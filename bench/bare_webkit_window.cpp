// The comparison program of window_start_bench: a plain GTK window with a
// WebKitGTK view of the same size, loading one page, and nothing else (no
// menu, no bridge, no custom scheme).
//
//   bare_webkit_window <page URL>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

int main(int argc, char** argv) {
  if (argc < 2) {
    g_printerr("usage: bare_webkit_window <page URL>\n");
    return 2;
  }
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 720);
  gtk_window_set_title(GTK_WINDOW(window), "Bare WebKitGTK window");
  auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new());
  webkit_settings_set_allow_file_access_from_file_urls(webkit_web_view_get_settings(view), TRUE);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_uri(view, argv[1]);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
