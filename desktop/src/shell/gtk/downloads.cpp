// Downloads of the main window's web view. Without a handler WebKit writes
// every download, unasked, into the Downloads folder (or the home folder),
// over any file of that name. Here a download goes on only when the user's
// gesture led to it (DownloadGate), and the save dialog decides where it is
// written; everything else is cancelled before it writes.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>

#include "shell/downloads.hpp"
#include "shell/gtk/dialog_guard.hpp"
#include "shell/gtk/dialog_turn.hpp"
#include "shell/gtk/gtk_shell.hpp"
#include "util/logging.hpp"

namespace velmora_studio_lib::shell::gtk {
namespace {

// A page's address can be long (a data: URL holds the whole file).
constexpr size_t kLoggedUriLength = 200;

struct Downloads {
  GtkShell& shell;
  DownloadGate gate;
};

std::string logged(const char* uri) {
  std::string text = uri ? uri : "";
  if (text.size() > kLoggedUriLength) text = text.substr(0, kLoggedUriLength) + "…";
  return text;
}

const char* request_uri(WebKitURIRequest* request) {
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  return uri ? uri : "";
}

// Every navigation of the page and its frames passes here first; only
// whether the user's gesture brought it about is noted, the web view's own
// decision stands.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  if (action == nullptr) return FALSE;
  static_cast<Downloads*>(data)->gate.navigation(request_uri(webkit_navigation_action_get_request(action)),
                                                 webkit_navigation_action_is_user_gesture(action));
  return FALSE;
}

// A download while its save dialog asks; the window's dialog turn is held
// until the dialog answered.
struct Asking {
  WebKitDownload* download;
  DialogTurn turn;
};

void on_chosen(GtkDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<Asking> asking(static_cast<Asking*>(data));
  auto* download = asking->download;
  gchar* path = response == GTK_RESPONSE_ACCEPT ? gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog)) : nullptr;
  gchar* uri = path ? g_filename_to_uri(path, nullptr, nullptr) : nullptr;
  if (uri != nullptr) {
    CORVANE_INFO(kTarget, "Saving a download to ", path);
    // The dialog asked before it took the name of a file that exists.
    webkit_download_set_allow_overwrite(download, TRUE);
    webkit_download_set_destination(download, uri);
  } else {
    CORVANE_INFO(kTarget, "A download was not saved: the save dialog was cancelled");
    webkit_download_cancel(download);
  }
  g_free(uri);
  g_free(path);
  gtk_widget_destroy(GTK_WIDGET(dialog));
  g_object_unref(download);
}

// Answered later: the download waits until the user has chosen.
gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer data) {
  auto* downloads = static_cast<Downloads*>(data);
  GtkWindow* parent = downloads->shell.window() ? GTK_WINDOW(downloads->shell.window()) : nullptr;
  auto turn = DialogTurn::take(parent);
  if (!turn) {
    CORVANE_WARN(kTarget, "Refused a download while another dialog is open: ",
                 logged(request_uri(webkit_download_get_request(download))));
    webkit_download_cancel(download);
    return TRUE;
  }
  // The page's, though the user's gesture led to it: it holds its keys
  // and its Save for a second (dialog_guard.hpp).
  GtkWidget* dialog = page_file_chooser("Save Download", parent, GTK_FILE_CHOOSER_ACTION_SAVE, "_Save");
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  const char* downloads_dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  const std::filesystem::path folder = download_folder(downloads_dir ? downloads_dir : "", g_get_home_dir());
  gtk_file_chooser_set_current_folder(chooser, folder.c_str());
  gtk_file_chooser_set_current_name(chooser, offered_file_name(suggested ? suggested : "").c_str());
  auto* asking = new Asking{WEBKIT_DOWNLOAD(g_object_ref(download)), std::move(*turn)};
  g_signal_connect(dialog, "response", G_CALLBACK(on_chosen), asking);
  gtk_widget_show_all(dialog);
  return TRUE;
}

void on_failed(WebKitDownload* download, GError* error, gpointer) {
  if (g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER)) return;
  CORVANE_WARN(kTarget, "A download of ", logged(request_uri(webkit_download_get_request(download))),
               " failed: ", error ? error->message : "unknown error");
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  auto* downloads = static_cast<Downloads*>(data);
  const char* uri = request_uri(webkit_download_get_request(download));
  // Only the window's own view starts downloads, and only on the user's
  // gesture: a page's script, a frame's load or a redirect gets nothing.
  if (webkit_download_get_web_view(download) != downloads->shell.web_view() || !downloads->gate.admits(uri)) {
    CORVANE_WARN(kTarget, "Refused a download the user did not ask for: ", logged(uri));
    webkit_download_cancel(download);
    return;
  }
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), downloads);
  g_signal_connect(download, "failed", G_CALLBACK(on_failed), nullptr);
}

}  // namespace

void connect_downloads(GtkShell& shell, WebKitWebView* view, WebKitWebContext* context) {
  // Lives as long as the shell: until the process ends.
  auto* downloads = new Downloads{shell, DownloadGate(shell.user_gestures())};
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), downloads);
  g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), downloads);
}

}  // namespace velmora_studio_lib::shell::gtk
