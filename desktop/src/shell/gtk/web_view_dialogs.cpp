// The dialogs the web view would open for the page by itself. Left to
// WebKit, window.print() shows a modal print dialog with no gesture of the
// user's, again the moment it is answered, so a page could keep the window
// for good; and the chooser of a file or colour input opens on any key
// press, one typed in a text field included, and takes the rest of the
// typing. Those choosers follow the rules of the page's other dialogs
// instead: one at a time in the window, on a click or key press of the
// user's that is no typing, their keys and accepting button held for
// their first second. The application prints nothing, so the print
// dialog never opens.
//
// Nor do WebKit's script dialogs (alert, confirm, prompt, the leave-page
// question) or its sign-in dialog, which follow no such rules: a page
// asking again after each answer kept the window modal for good, a
// confirm() opened on a typed key took the Return meant for a field as its
// OK, and a frame of another local program could put a sign-in form with
// its own words over the page and receive what the user typed. The front
// end uses none of them. Each is answered at once as the page's own
// dismissal would be, and each kind is logged once for each load of the
// page, since a page may ask thousands of times; so is each refused print
// dialog and permission (the page's pointer lock among them).

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "shell/gtk/dialog_guard.hpp"
#include "shell/gtk/dialog_turn.hpp"
#include "shell/gtk/gtk_shell.hpp"
#include "util/logging.hpp"

namespace velmora_studio_lib::shell::gtk {
namespace {

// The kinds of refusal already logged for the page now loaded.
using Logged = std::set<std::string, std::less<>>;
constexpr const char* kLoggedKey = "velmora-logged-refusals";

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  auto* logged = static_cast<Logged*>(g_object_get_data(G_OBJECT(view), kLoggedKey));
  if (event == WEBKIT_LOAD_COMMITTED && logged != nullptr) logged->clear();
}

// Answered before WebKit's own handler could show anything: alert returns,
// confirm answers false, prompt null; the leave-page question lets the
// reload or navigation go on, as a page without the question would.
gboolean on_script_dialog(WebKitWebView* view, WebKitScriptDialog* dialog, gpointer) {
  switch (webkit_script_dialog_get_dialog_type(dialog)) {
    case WEBKIT_SCRIPT_DIALOG_ALERT:
      if (first_of_load(view, "alert")) {
        CORVANE_WARN(kTarget,
                     "Answered the page's alert() at once without showing it: the application shows no script "
                     "dialogs");
      }
      break;
    case WEBKIT_SCRIPT_DIALOG_CONFIRM:
      webkit_script_dialog_confirm_set_confirmed(dialog, FALSE);
      if (first_of_load(view, "confirm")) {
        CORVANE_WARN(kTarget,
                     "Answered the page's confirm() at once as cancelled: the application shows no script dialogs");
      }
      break;
    case WEBKIT_SCRIPT_DIALOG_PROMPT:
      // Its text left unset, the prompt answers null.
      if (first_of_load(view, "prompt")) {
        CORVANE_WARN(kTarget,
                     "Answered the page's prompt() at once as cancelled: the application shows no script dialogs");
      }
      break;
    case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
      webkit_script_dialog_confirm_set_confirmed(dialog, TRUE);
      if (first_of_load(view, "unload")) {
        CORVANE_WARN(kTarget,
                     "Let the page unload without its leave-page question: the application shows no script dialogs");
      }
      break;
    default:
      break;
  }
  return TRUE;
}

gboolean on_authenticate(WebKitWebView* view, WebKitAuthenticationRequest* request, gpointer) {
  if (first_of_load(view, "sign-in")) {
    const gchar* host = webkit_authentication_request_get_host(request);
    CORVANE_WARN(kTarget, "Refused a sign-in the page asked for at ", host ? host : "", ":",
                 webkit_authentication_request_get_port(request),
                 ": the application signs in nowhere through the web view");
  }
  webkit_authentication_request_cancel(request);
  return TRUE;
}

gboolean on_print(WebKitWebView* view, WebKitPrintOperation*, gpointer) {
  if (first_of_load(view, "print")) {
    CORVANE_WARN(kTarget, "Refused the page's print dialog: the application prints nothing");
  }
  return TRUE;
}

// What a permission request asks for, as the log says it.
const char* permission_asked(WebKitPermissionRequest* request) {
  if (WEBKIT_IS_POINTER_LOCK_PERMISSION_REQUEST(request)) return "to lock the pointer";
  if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)) return "to show notifications";
  if (WEBKIT_IS_GEOLOCATION_PERMISSION_REQUEST(request)) return "for the position";
  if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) return "for the camera, microphone or screen";
  if (WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request)) return "to read the clipboard";
  return "for a permission";
}

// WebKit grants some permissions unasked when nothing answers: the pointer
// lock, on any click, hides the pointer and keeps it in the window, and no
// key of the user's gives it back. The front end needs none of them.
gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer) {
  const char* asked = permission_asked(request);
  if (first_of_load(view, std::string("permission ") + asked)) {
    CORVANE_WARN(kTarget, "Refused the page's request ", asked, ": the application asks for no permissions");
  }
  webkit_permission_request_deny(request);
  return TRUE;
}

// A file input's request while its chooser asks; the window's dialog turn
// is held until the chooser answered.
struct Choosing {
  WebKitFileChooserRequest* request;
  DialogTurn turn;
};

void on_chosen(GtkDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<Choosing> choosing(static_cast<Choosing*>(data));
  GSList* names =
      response == GTK_RESPONSE_ACCEPT ? gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog)) : nullptr;
  if (names != nullptr) {
    std::vector<const gchar*> files;
    for (GSList* name = names; name != nullptr; name = name->next) files.push_back(static_cast<gchar*>(name->data));
    files.push_back(nullptr);
    webkit_file_chooser_request_select_files(choosing->request, files.data());
    g_slist_free_full(names, g_free);
  } else {
    webkit_file_chooser_request_cancel(choosing->request);
  }
  gtk_widget_destroy(GTK_WIDGET(dialog));
  g_object_unref(choosing->request);
}

gboolean on_run_file_chooser(WebKitWebView*, WebKitFileChooserRequest* request, gpointer data) {
  auto& shell = *static_cast<GtkShell*>(data);
  GtkWindow* parent = shell.window() ? GTK_WINDOW(shell.window()) : nullptr;
  auto turn = DialogTurn::take(parent);
  if (!turn) {
    CORVANE_WARN(kTarget, "Refused a file chooser of the page while another dialog is open");
    webkit_file_chooser_request_cancel(request);
    return TRUE;
  }
  // Asked once the turn is taken, so that a refused chooser spends none of
  // the user's gestures.
  if (!shell.user_gestures().claim(GestureUse::Dialog)) {
    CORVANE_WARN(kTarget, "Refused a file chooser of the page the user did not ask for");
    webkit_file_chooser_request_cancel(request);
    return TRUE;
  }
  GtkWidget* dialog = page_file_chooser("Open File", parent, GTK_FILE_CHOOSER_ACTION_OPEN, "_Open");
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, webkit_file_chooser_request_get_select_multiple(request));
  if (GtkFileFilter* filter = webkit_file_chooser_request_get_mime_types_filter(request)) {
    gtk_file_chooser_add_filter(chooser, filter);
    gtk_file_chooser_set_filter(chooser, filter);
  }
  auto* choosing = new Choosing{WEBKIT_FILE_CHOOSER_REQUEST(g_object_ref(request)), std::move(*turn)};
  g_signal_connect(dialog, "response", G_CALLBACK(on_chosen), choosing);
  gtk_widget_show_all(dialog);
  return TRUE;
}

// A colour input's request while its chooser asks.
struct Picking {
  WebKitColorChooserRequest* request;
  DialogTurn turn;
};

void on_picked(GtkDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<Picking> picking(static_cast<Picking*>(data));
  if (response == GTK_RESPONSE_OK) {
    GdkRGBA colour{};
    gtk_color_chooser_get_rgba(GTK_COLOR_CHOOSER(dialog), &colour);
    webkit_color_chooser_request_set_rgba(picking->request, &colour);
    webkit_color_chooser_request_finish(picking->request);
  } else {
    webkit_color_chooser_request_cancel(picking->request);
  }
  gtk_widget_destroy(GTK_WIDGET(dialog));
  g_object_unref(picking->request);
}

gboolean on_run_color_chooser(WebKitWebView*, WebKitColorChooserRequest* request, gpointer data) {
  auto& shell = *static_cast<GtkShell*>(data);
  GtkWindow* parent = shell.window() ? GTK_WINDOW(shell.window()) : nullptr;
  auto turn = DialogTurn::take(parent);
  if (!turn) {
    CORVANE_WARN(kTarget, "Refused a colour chooser of the page while another dialog is open");
    webkit_color_chooser_request_cancel(request);
    return TRUE;
  }
  if (!shell.user_gestures().claim(GestureUse::Dialog)) {
    CORVANE_WARN(kTarget, "Refused a colour chooser of the page the user did not ask for");
    webkit_color_chooser_request_cancel(request);
    return TRUE;
  }
  GtkWidget* dialog = gtk_color_chooser_dialog_new("Select Color", parent);
  gtk_window_set_modal(GTK_WINDOW(dialog), parent != nullptr);
  GdkRGBA colour{};
  webkit_color_chooser_request_get_rgba(request, &colour);
  gtk_color_chooser_set_use_alpha(GTK_COLOR_CHOOSER(dialog), FALSE);
  gtk_color_chooser_set_rgba(GTK_COLOR_CHOOSER(dialog), &colour);
  hold_input_at_first(GTK_DIALOG(dialog));
  auto* picking = new Picking{WEBKIT_COLOR_CHOOSER_REQUEST(g_object_ref(request)), std::move(*turn)};
  g_signal_connect(dialog, "response", G_CALLBACK(on_picked), picking);
  gtk_widget_show_all(dialog);
  return TRUE;
}

}  // namespace

bool first_of_load(WebKitWebView* view, std::string_view kind) {
  auto* logged = static_cast<Logged*>(g_object_get_data(G_OBJECT(view), kLoggedKey));
  if (logged == nullptr) return true;
  return logged->emplace(kind).second;
}

void connect_web_view_dialogs(GtkShell& shell, WebKitWebView* view) {
  g_object_set_data_full(G_OBJECT(view), kLoggedKey, new Logged(),
                         [](gpointer data) { delete static_cast<Logged*>(data); });
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  g_signal_connect(view, "script-dialog", G_CALLBACK(on_script_dialog), nullptr);
  g_signal_connect(view, "authenticate", G_CALLBACK(on_authenticate), nullptr);
  g_signal_connect(view, "print", G_CALLBACK(on_print), nullptr);
  g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request), nullptr);
  g_signal_connect(view, "run-file-chooser", G_CALLBACK(on_run_file_chooser), &shell);
  g_signal_connect(view, "run-color-chooser", G_CALLBACK(on_run_color_chooser), &shell);
}

}  // namespace velmora_studio_lib::shell::gtk
