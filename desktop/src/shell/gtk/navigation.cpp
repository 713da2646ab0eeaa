// The main window's top frame stays on the application's origins
// (shell/top_frame.hpp): the content rules go into the web view's store,
// and a load they refuse leaves the application's page where it is.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>

#include "shell/gtk/gtk_shell.hpp"
#include "shell/top_frame.hpp"
#include "util/logging.hpp"

namespace velmora_studio_lib::shell::gtk {
namespace {

constexpr const char* kRulesIdentifier = "top-frame";

struct Saving {
  WebKitUserContentManager* content;  // a reference of its own
  TopFrameReady ready;
};

void on_saved(GObject* store, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Saving> saving(static_cast<Saving*>(data));
  GError* error = nullptr;
  WebKitUserContentFilter* filter =
      webkit_user_content_filter_store_save_finish(WEBKIT_USER_CONTENT_FILTER_STORE(store), result, &error);
  if (filter == nullptr) {
    const std::string reason = error != nullptr ? error->message : "unknown error";
    g_clear_error(&error);
    g_object_unref(saving->content);
    saving->ready(corvane::err("the rules that keep the window on the application's page were not taken: " + reason));
    return;
  }
  webkit_user_content_manager_add_filter(saving->content, filter);
  webkit_user_content_filter_unref(filter);
  g_object_unref(saving->content);
  saving->ready({});
}

// Without this, WebKit shows its error page under the refused address, and
// the application's page is gone all the same.
gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError*, gpointer data) {
  const auto* shell = static_cast<GtkShell*>(data);
  const std::string origin = origin_of(uri != nullptr ? uri : "");
  for (const auto& local : shell->local_origins()) {
    if (origin == local) return FALSE;
  }
  // The origin only: the rest of the address may hold what the page tried
  // to carry off.
  CORVANE_WARN(kTarget, "Kept the window on the application's page instead of going to ",
               origin.empty() ? std::string("another address") : origin);
  return TRUE;
}

// What the log may say of an address the window left: the origin, or for
// an address without one its scheme alone ("about:blank" in full, whose
// word says what it is); never the rest, which may hold what the page
// tried to carry off.
std::string told_address(const std::string& uri) {
  if (std::string origin = origin_of(uri); !origin.empty()) return origin;
  const auto colon = uri.find(':');
  if (colon == std::string::npos) return "another address";
  const std::string scheme = uri.substr(0, colon + 1);
  if (scheme != "about:") return scheme;
  return uri.substr(0, uri.find_first_of("?#", colon));
}

struct Home {
  GtkShell* shell;
  std::string start;
};

// A document the content rules do not cover (about:blank, which no request
// loads) may still take the top frame and leave the window blank with no
// way back; once one is in, the window goes back to the application's page.
void on_committed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_COMMITTED) return;
  const auto* home = static_cast<Home*>(data);
  const char* uri = webkit_web_view_get_uri(view);
  const std::string origin = origin_of(uri != nullptr ? uri : "");
  for (const auto& local : home->shell->local_origins()) {
    if (origin == local) return;
  }
  CORVANE_WARN(kTarget, "Took the window back to the application's page from ",
               told_address(uri != nullptr ? uri : ""));
  webkit_web_view_load_uri(view, home->start.c_str());
}

}  // namespace

void return_home_from_other_documents(GtkShell& shell, WebKitWebView* view, std::string start) {
  g_signal_connect_data(view, "load-changed", G_CALLBACK(on_committed), new Home{&shell, std::move(start)},
                        [](gpointer data, GClosure*) { delete static_cast<Home*>(data); }, GConnectFlags(0));
}

void keep_top_frame_home(GtkShell& shell, WebKitWebView* view, const std::filesystem::path& store_dir,
                         TopFrameReady ready) {
  g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), &shell);
  const std::string rules = top_frame_rules(shell.local_origins());
  GBytes* source = g_bytes_new(rules.data(), rules.size());
  WebKitUserContentFilterStore* store = webkit_user_content_filter_store_new(store_dir.c_str());
  auto* saving = new Saving{
      WEBKIT_USER_CONTENT_MANAGER(g_object_ref(webkit_web_view_get_user_content_manager(view))), std::move(ready)};
  // The operation holds the store until it has answered.
  webkit_user_content_filter_store_save(store, kRulesIdentifier, source, nullptr, on_saved, saving);
  g_object_unref(store);
  g_bytes_unref(source);
}

}  // namespace velmora_studio_lib::shell::gtk
