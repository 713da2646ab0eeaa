// Offers files for dragging, as a file manager does: a small window
// titled "drag source" at the given place on the screen. The window test
// drags from it with the pointer (XTEST) onto the application's window.
// With --as-web-page it offers them as a link dragged out of a page in a
// WebKit program does: with that page's own data beside the file list.
//   drag_source X Y [--as-web-page] URI...

#include <gtk/gtk.h>

#include <cstdlib>
#include <string_view>
#include <vector>

// The target under which a WebKit program's drag carries its page's data.
constexpr const char* kPageData = "org.webkitgtk.WebKit.custom-pasteboard-data";

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc < 4) return 2;
  const bool as_web_page = std::string_view(argv[3]) == "--as-web-page";
  // Handed to GTK as a NULL-ended list; lives as long as the program.
  static std::vector<gchar*> uris(argv + (as_web_page ? 4 : 3), argv + argc);
  uris.push_back(nullptr);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "drag source");
  gtk_window_set_default_size(GTK_WINDOW(window), 200, 200);
  gtk_window_move(GTK_WINDOW(window), std::atoi(argv[1]), std::atoi(argv[2]));
  GtkWidget* area = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(area), gtk_label_new("files"));
  gtk_container_add(GTK_CONTAINER(window), area);
  gtk_drag_source_set(area, GDK_BUTTON1_MASK, nullptr, 0, GDK_ACTION_COPY);
  gtk_drag_source_add_uri_targets(area);
  if (as_web_page) {
    GtkTargetList* targets = gtk_drag_source_get_target_list(area);
    gtk_target_list_add_text_targets(targets, 0);
    gtk_target_list_add(targets, gdk_atom_intern_static_string(kPageData), 0, 0);
  }
  g_signal_connect(area, "drag-data-get",
                   G_CALLBACK(+[](GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer) {
                     GdkAtom target = gtk_selection_data_get_target(data);
                     if (target == gdk_atom_intern_static_string(kPageData)) {
                       gtk_selection_data_set(data, target, 8, reinterpret_cast<const guchar*>(""), 0);
                     } else if (!gtk_selection_data_set_uris(data, uris.data())) {
                       gtk_selection_data_set_text(data, uris[0], -1);
                     }
                   }),
                   nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
