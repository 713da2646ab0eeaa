#pragma once
// The window shell's state on GTK and WebKitGTK, shared by the pieces that
// build it (window, web view, menu bar, drag and drop). One instance per
// process, created by Builder::build and kept until the process ends.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/shell.hpp"
#include "shell/builder.hpp"
#include "shell/context.hpp"
#include "shell/events.hpp"
#include "shell/ipc.hpp"
#include "shell/plugins/common/dropped_paths.hpp"
#include "shell/scope.hpp"
#include "shell/user_gestures.hpp"

namespace velmora_studio_lib::shell::gtk {

inline constexpr const char* kTarget = "velmora_studio_lib::shell";
// Where, in the web view's storage, WebKit keeps the compiled content rules
// that hold the top frame on the application's origins.
inline constexpr const char* kContentRulesDirectory = "content-rules";

class GtkShell;

// The handle any thread may use: events go through one queue to the main
// loop, so they reach the page in the order they were emitted.
class GtkAppHandle final : public AppHandle {
 public:
  explicit GtkAppHandle(GtkShell& shell) : shell_(shell) {}
  corvane::Result<void, std::string> emit(std::string_view event, const Json& payload) override;

 private:
  GtkShell& shell_;
};

class GtkShell final : public ShellControl, public SetupApp, public App, public PluginHost {
 public:
  GtkShell(Context context, std::vector<std::unique_ptr<Plugin>> plugins, InvokeHandler invoke_handler,
           MenuHandler menu_handler);

  // ShellControl
  corvane::Result<void, std::string> set_title(const std::string& window, const std::string& title) override;
  corvane::Result<void, std::string> set_zoom(const std::string& webview, double factor) override;
  EventHub& events() override { return events_; }
  BaseDirectories base_directories() override;

  // SetupApp
  corvane::Result<std::filesystem::path, std::string> app_data_dir() override;
  std::string package_version() const override;
  corvane::Result<void, MenuError> set_menu(const Menu& menu) override;
  std::shared_ptr<AppHandle> handle() override { return handle_; }
  std::vector<std::string> page_origins() const override { return local_origins_; }

  // App
  void run(RunEventHandler on_run_event) override;

  // PluginHost
  std::shared_ptr<AppHandle> app() override { return handle_; }
  _GtkWindow* parent_window() override { return window_ ? GTK_WINDOW(window_) : nullptr; }
  void launched_again(const std::vector<std::string>& args, const std::string& cwd) override;
  bool claim_user_gesture(GestureUse use) override { return user_gestures_.claim(use); }
  bool was_dropped(const std::filesystem::path& resolved) override { return dropped_paths_.readable(resolved); }
  // Main thread: hands each plugin the host.
  void attach_plugins();

  // Creates the window and its web view, not yet shown or loading.
  corvane::Result<void, std::string> create_main_window();
  // Shows the window and loads the start page.
  void show_main_window();

  // Any thread: queues the event for every web view.
  void queue_event(std::string event, Json payload);
  // Main thread: sends what is queued.
  void deliver_events();

  // Main thread: the page's request, from the bridge's handler.
  void handle_bridge_message(JSCValue* message, WebKitScriptMessageReply* reply);
  // Main thread: the current page's origin and whether it is the
  // application's own.
  Caller caller() const;

  void on_menu_item(const std::string& id);
  void quit();
  void on_window_destroyed();

  const Context& context() const { return context_; }
  GtkWidget* window() const { return window_; }
  WebKitWebView* web_view() const { return web_view_; }
  GtkWidget* layout() const { return layout_; }
  const std::vector<std::string>& local_origins() const { return local_origins_; }
  // The user's clicks and key presses in the web view.
  UserGestures& user_gestures() { return user_gestures_; }
  // The files the user dropped on the web view lately.
  plugins::common::DroppedPaths& dropped_paths() { return dropped_paths_; }

 private:
  Context context_;
  std::vector<std::unique_ptr<Plugin>> plugins_;
  MenuHandler menu_handler_;
  Router router_;
  EventHub events_;
  std::shared_ptr<GtkAppHandle> handle_;
  std::vector<std::string> local_origins_;
  std::filesystem::path app_data_dir_;

  GtkWidget* window_ = nullptr;
  GtkWidget* layout_ = nullptr;
  GtkWidget* menu_bar_ = nullptr;
  WebKitWebView* web_view_ = nullptr;
  std::string window_label_;

  std::mutex queue_mutex_;
  std::vector<PendingEvent> queue_;
  UserGestures user_gestures_;
  plugins::common::DroppedPaths dropped_paths_;
};

// "scheme://host[:port]" of a URL; empty when it has none.
std::string origin_of(const std::string& uri);

// Pieces in their own files.
WebKitWebView* create_web_view(GtkShell& shell, const std::filesystem::path& data_dir);
corvane::Result<GtkWidget*, MenuError> build_menu_bar(GtkShell& shell, const Menu& menu,
                                                      GtkAccelGroup* accel_group);
void connect_drag_and_drop(GtkShell& shell, GtkWidget* web_view);
// Downloads only on the user's gesture, each to where the save dialog says.
void connect_downloads(GtkShell& shell, WebKitWebView* view, WebKitWebContext* context);
// The user's clicks and key presses in the view, as the shell's gestures.
void connect_user_gestures(GtkShell& shell, GtkWidget* view);
// The print, script and sign-in dialogs, the permission requests and the
// file and colour choosers the view would open for the page.
void connect_web_view_dialogs(GtkShell& shell, WebKitWebView* view);
// Whether a refusal of `kind` is to be logged: the first time for the load
// of the view's page now shown (a page may ask thousands of times).
bool first_of_load(WebKitWebView* view, std::string_view kind);
// Keeps the view's top frame on the application's origins: compiles the
// rules into `store_dir` and calls `ready` (on the main thread) once they
// are in force, or with the reason they are not; the start page is loaded
// only then.
using TopFrameReady = std::function<void(corvane::Result<void, std::string>)>;
void keep_top_frame_home(GtkShell& shell, WebKitWebView* view, const std::filesystem::path& store_dir,
                         TopFrameReady ready);
// Once the start page is loading: a document of the top frame that is not
// of the application's origins and got past the rules (about:blank) takes
// the window back to `start`.
void return_home_from_other_documents(GtkShell& shell, WebKitWebView* view, std::string start);

}  // namespace velmora_studio_lib::shell::gtk
