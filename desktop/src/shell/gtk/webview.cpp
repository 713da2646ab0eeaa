// The main window's web view: its own data folders under the application's
// data directory, the "app" scheme answered from the embedded table, the
// two bridge scripts and their message handlers, the preview frames' agent.

#include <atomic>

#include "shell/bridge_script.hpp"
#include "shell/messenger_host.hpp"
#include "shell/user_script.hpp"
#include "shell/gtk/gtk_shell.hpp"
#include "shell/gtk/main_thread.hpp"
#include "util/logging.hpp"

namespace velmora_studio_lib::shell::gtk {
namespace {

// Answers one bridge request. The reply object belongs to the main thread,
// so every answer is posted there, whatever thread gives it.
class BridgeResponder final : public Responder {
 public:
  BridgeResponder(WebKitScriptMessageReply* reply, JSCContext* context, uint64_t id)
      : reply_(webkit_script_message_reply_ref(reply)),
        context_(JSC_CONTEXT(g_object_ref(context))),
        id_(id) {}

  ~BridgeResponder() override {
    // A command that forgot to answer must not leave the page waiting.
    send(false, Json("the command ended without an answer"));
  }

  void resolve(Json value) override { send(true, std::move(value)); }
  void reject(Json value) override { send(false, std::move(value)); }

 private:
  void send(bool ok, Json value) {
    if (answered_.exchange(true)) return;
    std::string text = encode_reply(id_, ok, value);
    WebKitScriptMessageReply* reply = reply_;
    JSCContext* context = context_;
    post_to_main([reply, context, text = std::move(text)] {
      JSCValue* result = jsc_value_new_string(context, text.c_str());
      webkit_script_message_reply_return_value(reply, result);
      g_object_unref(result);
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    });
  }

  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
  uint64_t id_;
  std::atomic<bool> answered_{false};
};

void fail_request(WebKitURISchemeRequest* request, const char* message) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, message);
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

// The app's own origin gets the front end; the messenger's origin only its
// host page and the assets, under its own policy; any other host nothing.
void answer_asset(WebKitURISchemeRequest* request, gpointer data) {
  auto* shell = static_cast<GtkShell*>(data);
  const SecurityConfig& security = shell->context().config.security;
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const std::string origin = origin_of(uri ? uri : "");
  const char* path = webkit_uri_scheme_request_get_path(request);
  std::optional<Asset> asset;
  const std::optional<std::string>* policy = nullptr;
  if (origin == kAppOrigin) {
    asset = resolve_asset(shell->context().assets, path ? path : "/");
    policy = &security.csp;
  } else if (!security.messenger_origin.empty() && origin == security.messenger_origin) {
    asset = resolve_messenger_asset(shell->context().assets, path ? path : "/");
    policy = &security.messenger_csp;
  } else {
    fail_request(request, "unknown host");
    return;
  }
  if (!asset) {
    fail_request(request, "not found");
    return;
  }
  const gsize size = asset->bytes.size();
  auto* owned = new std::string(std::move(asset->bytes));
  GBytes* bytes = g_bytes_new_with_free_func(
      owned->data(), size, [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_response_set_content_type(response, asset->mime_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  if (*policy) soup_message_headers_append(headers, "Content-Security-Policy", (*policy)->c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

gboolean on_bridge_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                           gpointer data) {
  static_cast<GtkShell*>(data)->handle_bridge_message(message, reply);
  return TRUE;
}

gboolean on_refused_message(WebKitUserContentManager*, JSCValue*, WebKitScriptMessageReply* reply, gpointer data) {
  // A frame's script (a generated app's) may ask again and again.
  WebKitWebView* view = static_cast<GtkShell*>(data)->web_view();
  if (view == nullptr || first_of_load(view, "shell request from a frame")) {
    CORVANE_WARN(kTarget, "Refused a shell request from outside the application page's top frame");
  }
  webkit_script_message_reply_return_error_message(reply,
                                                   "the shell answers only the application page's top frame");
  return TRUE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  // A committed load is a new document: the listeners of the old one are
  // gone with it.
  if (event == WEBKIT_LOAD_COMMITTED) {
    auto* shell = static_cast<GtkShell*>(data);
    shell->events().reset(shell->caller().webview);
  }
}

// The preview frames' agent, in every frame whose document is http on a
// loopback host, in the page's own world (the generated app reads the
// embedding context the agent defines there) and at document start, before
// the app's scripts run. The app's own pages (app://) never match.
void add_frame_agent(WebKitUserContentManager* content, const FrontendAssetTable& assets) {
  const std::optional<std::string> agent = assets.get(kFrameAgentKey);
  if (!agent) {
    CORVANE_WARN(kTarget, "The embedded files have no ", kFrameAgentKey, "; preview frames get no agent");
    return;
  }
  const std::vector<std::string> patterns = frame_agent_patterns();
  std::vector<const char*> allow;
  for (const auto& pattern : patterns) allow.push_back(pattern.c_str());
  allow.push_back(nullptr);
  WebKitUserScript* script =
      webkit_user_script_new(agent->c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow.data(), nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer) {
  CORVANE_ERROR(kTarget, "The web view's process ended (",
                reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "out of memory", ")");
}

// A WebDriver session drives the window's own view: its request for a
// browsing context is answered with that view, never a second window.
WebKitWebView* on_automation_web_view(WebKitAutomationSession*, gpointer data) {
  return static_cast<GtkShell*>(data)->web_view();
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  CORVANE_INFO(kTarget, "A WebDriver session took over the window's web view");
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_web_view), data);
}

// The view's background, seen until its page paints, is the desktop
// theme's window background rather than WebKit's white: a window under a
// dark theme does not flash light while its page loads.
void follow_theme_background(GtkWidget* widget, gpointer) {
  GdkRGBA background;
  if (gtk_style_context_lookup_color(gtk_widget_get_style_context(widget), "theme_bg_color", &background)) {
    background.alpha = 1.0;
    webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(widget), &background);
  }
}

}  // namespace

WebKitWebView* create_web_view(GtkShell& shell, const std::filesystem::path& data_dir) {
  // Local storage (the zoom level lives there), caches and cookies stay in
  // the application's data directory.
  const std::string data = data_dir.string();
  const std::string cache = (data_dir / "cache").string();
  WebKitWebsiteDataManager* data_manager = webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  WebKitWebContext* web_context = webkit_web_context_new_with_website_data_manager(data_manager);
  g_object_unref(data_manager);

  const std::string scheme(kAppScheme);
  webkit_web_context_register_uri_scheme(web_context, scheme.c_str(), answer_asset, &shell, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const std::string bridge_handler(kBridgeHandler);
  const std::string refusing_handler(kRefusingHandler);
  const std::string world(kScriptWorld);
  g_signal_connect(content, ("script-message-with-reply-received::" + bridge_handler).c_str(),
                   G_CALLBACK(on_bridge_message), &shell);
  g_signal_connect(content, ("script-message-with-reply-received::" + refusing_handler).c_str(),
                   G_CALLBACK(on_refused_message), &shell);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, bridge_handler.c_str(),
                                                                         world.c_str());
  webkit_user_content_manager_register_script_message_handler_with_reply(content, refusing_handler.c_str(),
                                                                         nullptr);

  // Only pages of the application's own origin get the bridge, and only in
  // their top frame: the patterns admit the origins' hosts on any port, the
  // scripts themselves the origins' ports only.
  const std::vector<std::string> patterns = user_script_patterns(shell.local_origins());
  std::vector<const char*> allow;
  for (const auto& pattern : patterns) allow.push_back(pattern.c_str());
  allow.push_back(nullptr);
  const std::string bridge_source = origin_guarded(bridge_world_script(), shell.local_origins());
  const std::string page_source = origin_guarded(page_world_script(), shell.local_origins());
  WebKitUserScript* bridge_script = webkit_user_script_new_for_world(
      bridge_source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world.c_str(), allow.data(), nullptr);
  WebKitUserScript* page_script =
      webkit_user_script_new(page_source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow.data(), nullptr);
  webkit_user_content_manager_add_script(content, bridge_script);
  webkit_user_content_manager_add_script(content, page_script);
  webkit_user_script_unref(bridge_script);
  webkit_user_script_unref(page_script);
  add_frame_agent(content, shell.context().assets);

  const WindowConfig& config = shell.context().config.windows.front();
  if (config.automation) {
    webkit_web_context_set_automation_allowed(web_context, TRUE);
    g_signal_connect(web_context, "automation-started", G_CALLBACK(on_automation_started), &shell);
  }
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context,
                                            "user-content-manager", content, "is-controlled-by-automation",
                                            config.automation ? TRUE : FALSE, nullptr));
  g_object_unref(content);
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_developer_extras(settings, config.devtools);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);

  connect_downloads(shell, view, web_context);
  connect_user_gestures(shell, GTK_WIDGET(view));
  connect_web_view_dialogs(shell, view);
  follow_theme_background(GTK_WIDGET(view), nullptr);
  g_signal_connect(view, "style-updated", G_CALLBACK(follow_theme_background), nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), &shell);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), &shell);
  // The view holds the context from here on.
  g_object_unref(web_context);
  return view;
}

void GtkShell::handle_bridge_message(JSCValue* message, WebKitScriptMessageReply* reply) {
  auto refuse = [&](const std::string& error, std::optional<uint64_t> id = std::nullopt) {
    std::string text = encode_reply(id, false, Json(error));
    JSCValue* value = jsc_value_new_string(jsc_value_get_context(message), text.c_str());
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
  };
  if (!jsc_value_is_string(message)) return refuse("malformed bridge request");
  char* raw = jsc_value_to_string(message);
  std::string text(raw ? raw : "");
  g_free(raw);
  auto request = decode_request(text);
  if (!request) return refuse(request.error().message, request.error().id);

  const Caller from = caller();
  auto responder = std::make_shared<BridgeResponder>(reply, jsc_value_get_context(message), request->id);
  Invoke invoke{std::move(request->command), std::move(request->arguments), responder,
                std::move(request->headers)};
  responder.reset();
  router_.dispatch(from, std::move(invoke));
}

}  // namespace velmora_studio_lib::shell::gtk
