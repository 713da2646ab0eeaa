#include <glib.h>

#include "fs/private_files.hpp"
#include "shell/bridge_script.hpp"
#include "shell/gtk/about_dialog.hpp"
#include "shell/gtk/gtk_shell.hpp"
#include "shell/gtk/main_thread.hpp"
#include "util/logging.hpp"

namespace velmora_studio_lib::shell {

namespace gtk {

corvane::Result<void, std::string> GtkAppHandle::emit(std::string_view event, const Json& payload) {
  if (!valid_event_name(event)) return corvane::err(invalid_event_message(event));
  shell_.queue_event(std::string(event), payload);
  return {};
}

GtkShell::GtkShell(Context context, std::vector<std::unique_ptr<Plugin>> plugins,
                   InvokeHandler invoke_handler, MenuHandler menu_handler)
    : context_(std::move(context)),
      plugins_(std::move(plugins)),
      menu_handler_(std::move(menu_handler)),
      router_(context_, plugins_, std::move(invoke_handler), *this),
      handle_(std::make_shared<GtkAppHandle>(*this)) {
  local_origins_ = shell::page_origins(context_);
  if (!context_.config.windows.empty()) window_label_ = context_.config.windows.front().label;
  const char* data_home = g_get_user_data_dir();
  if (data_home != nullptr && data_home[0] == '/') {
    app_data_dir_ = std::filesystem::path(data_home) / context_.config.identifier;
  }
}

corvane::Result<void, std::string> GtkShell::set_title(const std::string& window, const std::string& title) {
  if (window != window_label_ || window_ == nullptr) return corvane::err("window not found: " + window);
  gtk_window_set_title(GTK_WINDOW(window_), title.c_str());
  return {};
}

corvane::Result<void, std::string> GtkShell::set_zoom(const std::string& webview, double factor) {
  if (webview != window_label_ || web_view_ == nullptr) return corvane::err("webview not found: " + webview);
  webkit_web_view_set_zoom_level(web_view_, factor);
  return {};
}

BaseDirectories GtkShell::base_directories() {
  return user_base_directories(app_data_dir_.empty() ? std::string() : app_data_dir_.string());
}

corvane::Result<std::filesystem::path, std::string> GtkShell::app_data_dir() {
  if (app_data_dir_.empty()) return corvane::err(std::string("unknown path: no user data directory"));
  return app_data_dir_;
}

std::string GtkShell::package_version() const { return context_.package_info.version.text(); }

corvane::Result<void, MenuError> GtkShell::set_menu(const Menu& menu) {
  if (window_ == nullptr)
    return corvane::err(MenuError{MenuError::Stage::Install, "the main window does not exist"});
  GtkAccelGroup* accel_group = gtk_accel_group_new();
  auto built = build_menu_bar(*this, menu, accel_group);
  if (!built) {
    g_object_unref(accel_group);
    return corvane::err(built.error());
  }
  if (menu_bar_ != nullptr) gtk_widget_destroy(menu_bar_);
  menu_bar_ = *built;
  gtk_window_add_accel_group(GTK_WINDOW(window_), accel_group);
  g_object_unref(accel_group);
  gtk_box_pack_start(GTK_BOX(layout_), menu_bar_, FALSE, FALSE, 0);
  gtk_box_reorder_child(GTK_BOX(layout_), menu_bar_, 0);
  gtk_widget_show_all(menu_bar_);
  return {};
}

void GtkShell::launched_again(const std::vector<std::string>& args, const std::string& cwd) {
  post_to_main([this, args, cwd] {
    for (auto& plugin : plugins_) plugin->launched_again(args, cwd);
  });
}

void GtkShell::attach_plugins() {
  for (auto& plugin : plugins_) plugin->attach(*this);
}

void GtkShell::run(RunEventHandler on_run_event) {
  if (on_run_event) on_run_event(*handle_, RunEvent::Ready);
  gtk_main();
  if (on_run_event) on_run_event(*handle_, RunEvent::Exit);
}

corvane::Result<void, std::string> GtkShell::create_main_window() {
  if (context_.config.windows.empty()) return corvane::err(std::string("the configuration has no window"));
  const WindowConfig& config = context_.config.windows.front();

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), config.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window_), static_cast<int>(config.width),
                              static_cast<int>(config.height));
  gtk_window_set_resizable(GTK_WINDOW(window_), config.resizable);
  gtk_window_set_decorated(GTK_WINDOW(window_), config.decorations);
  gtk_window_set_deletable(GTK_WINDOW(window_), config.closable);
  gtk_window_set_keep_above(GTK_WINDOW(window_), config.always_on_top);
  gtk_window_set_accept_focus(GTK_WINDOW(window_), TRUE);
  gtk_window_set_focus_on_map(GTK_WINDOW(window_), config.focus);
  if (config.center) gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
  if (GdkPixbuf* icon = application_icon(context_)) {
    gtk_window_set_icon(GTK_WINDOW(window_), icon);
    g_object_unref(icon);
  }
  g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     static_cast<GtkShell*>(data)->on_window_destroyed();
                   }),
                   this);

  layout_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_add(GTK_CONTAINER(window_), layout_);

  if (app_data_dir_.empty()) return corvane::err(std::string("unknown path: no user data directory"));
  // The storage is the user's alone; the web view would make it with the
  // umask's mode.
  const auto web_data = app_data_dir_ / kWebViewDataDirectory;
  (void)corvane::files::create_private_directories(web_data.string());
  web_view_ = create_web_view(*this, web_data);
  gtk_box_pack_end(GTK_BOX(layout_), GTK_WIDGET(web_view_), TRUE, TRUE, 0);
  if (config.drag_drop_enabled) connect_drag_and_drop(*this, GTK_WIDGET(web_view_));
  return {};
}

void GtkShell::show_main_window() {
  const WindowConfig& config = context_.config.windows.front();
  const std::string start =
      context_.use_dev_server ? context_.config.dev_url : std::string(kAppOrigin) + "/" + config.start_page;
  keep_top_frame_home(*this, web_view_, app_data_dir_ / kWebViewDataDirectory / kContentRulesDirectory,
                      [this, start](corvane::Result<void, std::string> kept) {
                        if (web_view_ == nullptr) return;
                        if (!kept) {
                          // A page free to leave could carry off what it reads;
                          // the window says why it stays empty instead.
                          CORVANE_ERROR(kTarget, "The window does not load its page: ", kept.error());
                          webkit_web_view_load_plain_text(
                              web_view_, ("Velmora Studio cannot show its window safely: " + kept.error()).c_str());
                          return;
                        }
                        webkit_web_view_load_uri(web_view_, start.c_str());
                        return_home_from_other_documents(*this, web_view_, start);
                      });
  if (!config.visible) return;
  gtk_widget_show_all(window_);
  if (config.maximized) gtk_window_maximize(GTK_WINDOW(window_));
  if (config.fullscreen) gtk_window_fullscreen(GTK_WINDOW(window_));
  if (config.focus) {
    gtk_window_present(GTK_WINDOW(window_));
    gtk_widget_grab_focus(GTK_WIDGET(web_view_));
  }
}

void GtkShell::queue_event(std::string event, Json payload) {
  bool first = false;
  {
    std::lock_guard lock(queue_mutex_);
    first = queue_.empty();
    queue_.push_back(PendingEvent{std::move(event), std::move(payload)});
  }
  if (first) post_to_main([this] { deliver_events(); });
}

void GtkShell::deliver_events() {
  std::vector<PendingEvent> batch;
  {
    std::lock_guard lock(queue_mutex_);
    batch.swap(queue_);
  }
  if (web_view_ == nullptr) return;
  // A page of another origin (the window navigated away) gets nothing,
  // whatever it registered.
  if (caller().context != ExecutionContext::Local) return;
  auto wanted = events_.for_webview(window_label_, batch);
  if (wanted.empty()) return;
  const std::string script = delivery_script(wanted);
  webkit_web_view_evaluate_javascript(web_view_, script.c_str(), static_cast<gssize>(script.size()),
                                      std::string(kScriptWorld).c_str(), nullptr, nullptr, nullptr, nullptr);
}

Caller GtkShell::caller() const {
  const char* uri = web_view_ ? webkit_web_view_get_uri(web_view_) : nullptr;
  const std::string origin = origin_of(uri ? uri : "");
  bool local = false;
  for (const auto& allowed : local_origins_) local = local || allowed == origin;
  return Caller{window_label_, window_label_, local ? ExecutionContext::Local : ExecutionContext::Remote};
}

void GtkShell::on_menu_item(const std::string& id) {
  if (menu_handler_) menu_handler_(*handle_, MenuEvent{id});
}

void GtkShell::quit() {
  if (window_ != nullptr) {
    gtk_widget_destroy(window_);  // ends the loop through on_window_destroyed
  } else {
    gtk_main_quit();
  }
}

void GtkShell::on_window_destroyed() {
  // The last (and only) window is gone: the application ends, as closing
  // the window does by default.
  window_ = nullptr;
  web_view_ = nullptr;
  menu_bar_ = nullptr;
  gtk_main_quit();
}

std::string origin_of(const std::string& uri) {
  GUri* parsed = g_uri_parse(uri.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (parsed == nullptr) return {};
  std::string origin;
  const char* scheme = g_uri_get_scheme(parsed);
  const char* host = g_uri_get_host(parsed);
  if (scheme != nullptr && host != nullptr && host[0] != '\0') {
    origin = std::string(scheme) + "://" + host;
    if (int port = g_uri_get_port(parsed); port > 0) origin += ":" + std::to_string(port);
  }
  g_uri_unref(parsed);
  return origin;
}

}  // namespace gtk

corvane::Result<std::unique_ptr<App>, std::string> Builder::build(Context context) && {
  // Before the display: a second launch hands its arguments over and ends
  // in the single-instance plugin, display or not.
  for (auto& plugin : plugins_) {
    if (auto initialized = plugin->initialize(context); !initialized) {
      return corvane::err("failed to initialize plugin `" + std::string(plugin->name()) +
                          "`: " + initialized.error());
    }
  }
  if (!gtk_init_check(nullptr, nullptr)) {
    return corvane::err(std::string("failed to open a display for the window (is DISPLAY set?)"));
  }
  // The shell lives until the process ends: handles given out to other
  // threads may still post to it while the process goes down.
  auto* shell = new gtk::GtkShell(std::move(context), std::move(plugins_), std::move(invoke_handler_),
                                  std::move(menu_handler_));
  if (auto created = shell->create_main_window(); !created) return corvane::err(created.error());
  shell->attach_plugins();
  if (setup_) {
    if (auto done = setup_(*shell); !done) return corvane::err(done.error());
  }
  shell->show_main_window();

  struct Owner final : App {
    explicit Owner(gtk::GtkShell* shell) : shell(shell) {}
    void run(RunEventHandler on_run_event) override { shell->run(std::move(on_run_event)); }
    gtk::GtkShell* shell;
  };
  return std::unique_ptr<App>(std::make_unique<Owner>(shell));
}

}  // namespace velmora_studio_lib::shell
