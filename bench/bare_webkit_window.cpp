// The comparison program of window_start_bench: a plain GTK window with a
// WebKitGTK view of the same size, loading one page, and nothing else (no
// menu, no bridge, no policy headers).
//
//   bare_webkit_window <page URL>
//   bare_webkit_window --app-root <folder> [<page URL>]
//
// With --app-root the view answers the "app" scheme, registered as secure
// and CORS-enabled as the application registers it, from the files of the
// folder (a built front end; unknown paths get its index.html, as the
// application's own table answers them), and loads app://localhost/ unless
// told another URL. Files are read at each request: the application
// decompresses its embedded copy at each request too.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

namespace {

const char* mime_type_of(const std::string& path) {
  struct Entry {
    const char* suffix;
    const char* type;
  };
  static const Entry kTypes[] = {
      {".html", "text/html"},         {".js", "text/javascript"}, {".mjs", "text/javascript"},
      {".css", "text/css"},           {".svg", "image/svg+xml"},  {".png", "image/png"},
      {".json", "application/json"},  {".woff2", "font/woff2"},   {".wasm", "application/wasm"},
      {".csv", "text/csv"},           {".txt", "text/plain"},     {".jpg", "image/jpeg"},
  };
  for (const Entry& entry : kTypes) {
    const std::string suffix(entry.suffix);
    if (path.size() >= suffix.size() && path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0) {
      return entry.type;
    }
  }
  return "application/octet-stream";
}

void answer_file(WebKitURISchemeRequest* request, gpointer data) {
  const std::string root(static_cast<const char*>(data));
  const char* requested = webkit_uri_scheme_request_get_path(request);
  std::string path = requested && *requested ? requested : "/";
  // Nothing outside the folder: a path that climbs is answered with the page.
  if (path == "/" || path.find("..") != std::string::npos) path = "/index.html";
  std::string file = root + path;
  if (!g_file_test(file.c_str(), G_FILE_TEST_IS_REGULAR)) file = root + "/index.html";
  gchar* contents = nullptr;
  gsize size = 0;
  GError* error = nullptr;
  if (!g_file_get_contents(file.c_str(), &contents, &size, &error)) {
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  GInputStream* stream = g_memory_input_stream_new_from_data(contents, static_cast<gssize>(size), g_free);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(size), mime_type_of(file));
  g_object_unref(stream);
}

}  // namespace

int main(int argc, char** argv) {
  const char* app_root = nullptr;
  const char* url = nullptr;
  for (int i = 1; i < argc; ++i) {
    const std::string argument(argv[i]);
    if (argument == "--app-root" && i + 1 < argc) {
      app_root = argv[++i];
    } else {
      url = argv[i];
    }
  }
  if (url == nullptr && app_root != nullptr) url = "app://localhost/";
  if (url == nullptr) {
    g_printerr("usage: bare_webkit_window <page URL> | --app-root <folder> [<page URL>]\n");
    return 2;
  }
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 720);
  gtk_window_set_title(GTK_WINDOW(window), "Bare WebKitGTK window");
  WebKitWebContext* context = webkit_web_context_get_default();
  if (app_root != nullptr) {
    webkit_web_context_register_uri_scheme(context, "app", answer_file, const_cast<char*>(app_root), nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, "app");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "app");
  }
  auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(context));
  webkit_settings_set_allow_file_access_from_file_urls(webkit_web_view_get_settings(view), TRUE);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_uri(view, url);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
