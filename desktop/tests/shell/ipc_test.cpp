/*
 * Tests the router that takes commands from the page, along with the wire format and the event
 * plumbing it uses. A fixture builds a Router over a generated Context, one recording "fs" plugin,
 * an app handler that accepts only frontend_ready, and a fake ShellControl that records window
 * titles and zoom factors. Each call dispatches an invoke and waits briefly on its recording
 * responder, so every test reads the answer the way the page would. Further tests cover decoding
 * requests and encoding replies, event-name checks with the delivery script, and listener
 * bookkeeping in EventHub.
 */
#include <gtest/gtest.h>

#include "shell/bridge_script.hpp"
#include "shell/ipc.hpp"
#include "support/fake_shell.hpp"
#include "utils/logging.hpp"

namespace velmora_studio_lib::shell {
namespace {

using testing::make_invoke;
using Answer = testing::RecordingResponder::Answer;

const Caller kMain{"main", "main", ExecutionContext::Local};

class FakeControl final : public ShellControl {
 public:
  corvane::Result<void, std::string> set_title(const std::string& window, const std::string& title) override {
    titles.emplace_back(window, title);
    return {};
  }
  corvane::Result<void, std::string> set_zoom(const std::string& webview, double factor) override {
    if (fail_zoom) return corvane::err(std::string("the web view is gone"));
    zooms.emplace_back(webview, factor);
    return {};
  }
  EventHub& events() override { return hub; }
  BaseDirectories base_directories() override {
    // The empty entries are directories the shell does not know. That is why resolving "download"
    // is refused further down.
    return {"/home/ada", "/home/ada/Documents", "", "", "/data/app/logs", "/data/app"};
  }

  std::vector<std::pair<std::string, std::string>> titles;
  std::vector<std::pair<std::string, double>> zooms;
  EventHub hub;
  bool fail_zoom = false;
};

// A plugin that records what reaches it.
class RecordingPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "fs"; }
  // Returning false reports the command as not taken. For the two commands it does take, it keeps
  // the scopes, arguments and headers the router passed in, then resolves with "done".
  bool handle(PluginCall call) override {
    if (call.command != "read_file" && call.command != "write_file") return false;
    calls.push_back(call.command);
    last_scopes = call.scopes;
    last_arguments = call.invoke.arguments;
    last_headers = call.invoke.headers;
    call.invoke.responder->resolve("done");
    return true;
  }
  std::vector<std::string> calls;
  GrantedScopes last_scopes;
  Json last_arguments;
  std::map<std::string, std::string> last_headers;
};

class RouterTest : public ::testing::Test {
 protected:
  // Members are built in declaration order: context_, control_ and plugins_ come before router_,
  // which holds references to them, and they are destroyed after it.
  RouterTest()
      : context_(generate_context(frontend_asset_table(),
                                  BuildSettings{"api.identity.test", "", "", {}, "", false})) {
    auto plugin = std::make_unique<RecordingPlugin>();
    // The raw pointer is taken before ownership moves into plugins_. It stays valid as long as the
    // fixture does, because the vector owns the same object.
    plugin_ = plugin.get();
    plugins_.push_back(std::move(plugin));
    router_ = std::make_unique<Router>(
        context_, plugins_,
        [this](Invoke invoke) {
          if (invoke.command != "frontend_ready") return false;
          app_commands_.push_back(invoke.command);
          invoke.responder->resolve(nullptr);
          return true;
        },
        control_);
  }

  // Dispatches as the given caller and waits up to 100 ms. On a timeout it records a failure but
  // still returns a rejected "no answer", so the caller's own checks run and name the command.
  Answer call(const std::string& command, Json args = Json::object(), Caller caller = kMain) {
    auto invoke = make_invoke(command, std::move(args));
    router_->dispatch(caller, invoke.invoke);
    auto answer = invoke.responder->wait(std::chrono::milliseconds(100));
    EXPECT_TRUE(answer.has_value()) << command << " got no answer";
    return answer.value_or(Answer{true, "no answer"});
  }

  Context context_;
  FakeControl control_;
  std::vector<std::unique_ptr<Plugin>> plugins_;
  RecordingPlugin* plugin_ = nullptr;
  std::vector<std::string> app_commands_;
  std::unique_ptr<Router> router_;
};

TEST_F(RouterTest, RoutesEachKindOfCommand) {
  struct Case {
    std::string command;
    Json args;
    Caller caller;
    Answer answer;
  };
  const Caller remote{"main", "main", ExecutionContext::Remote};
  const Caller other_window{"settings", "settings", ExecutionContext::Local};
  // Origin and ACL checks come before handlers. The same frontend_ready is answered for the local
  // main window but refused for a remote page. A read_file granted to main is refused for the
  // settings window and for a remote page. "plugin:fs" without a "|command" part is not found.
  const std::vector<Case> cases = {
      {"frontend_ready", Json::object(), kMain, {false, nullptr}},
      {"frontend_ready",
       Json::object(),
       remote,
       {true, "Command frontend_ready not allowed from this origin"}},
      {"no_such_command", Json::object(), kMain, {true, "Command no_such_command not found"}},
      {"plugin:fs|read_file", Json{{"path", "/x"}}, kMain, {false, "done"}},
      {"plugin:fs|read_file",
       Json{{"path", "/x"}},
       other_window,
       {true, "Command plugin:fs|read_file not allowed by ACL"}},
      {"plugin:fs|read_file",
       Json{{"path", "/x"}},
       remote,
       {true, "Command plugin:fs|read_file not allowed by ACL"}},
      {"plugin:fs|remove", Json::object(), kMain, {true, "Command plugin:fs|remove not allowed by ACL"}},
      {"plugin:fs|open", Json::object(), kMain, {true, "Command plugin:fs|open not found"}},
      {"plugin:log|log", Json::object(), kMain, {true, "Command plugin:log|log not found"}},
      {"plugin:tray|new", Json::object(), kMain, {true, "Command plugin:tray|new not found"}},
      {"plugin:app|version", Json::object(), kMain, {false, "0.0.60"}},
      {"plugin:fs", Json::object(), kMain, {true, "Command plugin:fs not found"}},
  };
  for (const auto& c : cases) {
    Answer answer = call(c.command, c.args, c.caller);
    EXPECT_EQ(answer.rejected, c.answer.rejected) << c.command;
    EXPECT_EQ(answer.value, c.answer.value) << c.command;
  }
  // Only the two allowed calls reached a handler. The refused and unknown ones never reached the
  // app handler or the plugin.
  EXPECT_EQ(app_commands_, (std::vector<std::string>{"frontend_ready"}));
  EXPECT_EQ(plugin_->calls, (std::vector<std::string>{"read_file"}));
  ASSERT_TRUE(plugin_->last_scopes.command.has_value());
  // The plugin received the command scope the capability attaches to read_file: a single allow
  // entry whose path is "*".
  EXPECT_EQ(plugin_->last_scopes.command->allow, (std::vector<Json>{Json{{"path", "*"}}}));
}

// The two refusal paths log different lines: an ACL refusal names the window, while an origin
// refusal only says the page came from another origin.
TEST_F(RouterTest, RefusalsAreLogged) {
  auto* log = corvane::log::capture();
  call("plugin:fs|remove");
  call("get_device_id", Json::object(), Caller{"main", "main", ExecutionContext::Remote});
  EXPECT_TRUE(log->contains("Refused command `plugin:fs|remove` for window `main`"));
  EXPECT_TRUE(log->contains("Refused command `get_device_id` from a page of another origin"));
}

TEST_F(RouterTest, ShellCommandsActOnTheWindowAndTheListeners) {
  // Shell commands resolve with null on success and act on the caller's own window, here "main".
  EXPECT_EQ(call("plugin:window|set_title", Json{{"value", "Projects"}}).value, nullptr);
  EXPECT_EQ(control_.titles, (std::vector<std::pair<std::string, std::string>>{{"main", "Projects"}}));
  EXPECT_EQ(call("plugin:webview|set_webview_zoom", Json{{"value", 1.4}}).value, nullptr);
  EXPECT_EQ(control_.zooms, (std::vector<std::pair<std::string, double>>{{"main", 1.4}}));
  control_.fail_zoom = true;
  // The control's error text reaches the page unchanged as the rejection value.
  EXPECT_EQ(call("plugin:webview|set_webview_zoom", Json{{"value", 1.2}}).value, "the web view is gone");

  // listen answers with the handler id it was given.
  EXPECT_EQ(call("plugin:event|listen", Json{{"event", "zoom-in"}, {"handler", 7}}).value, 7);
  std::vector<PendingEvent> batch = {{"zoom-in", nullptr}, {"zoom-out", nullptr}, {"zoom-in", 1}};
  // for_webview keeps only the events that a listener in that webview asked for: two of the three
  // in the batch. The second is the one carrying payload 1.
  auto wanted = control_.hub.for_webview("main", batch);
  ASSERT_EQ(wanted.size(), 2u);
  EXPECT_EQ(wanted[1]->payload, 1);
  EXPECT_TRUE(control_.hub.for_webview("other", batch).empty());
  // unlisten takes the same id under the key "eventId". Once it is removed, main has no listener
  // left for the batch.
  EXPECT_EQ(call("plugin:event|unlisten", Json{{"event", "zoom-in"}, {"eventId", 7}}).value, nullptr);
  EXPECT_TRUE(control_.hub.for_webview("main", batch).empty());

  EXPECT_EQ(call("plugin:path|join", Json{{"paths", {"/home/ada", "exports", "report.pdf"}}}).value,
            "/home/ada/exports/report.pdf");
  // A later absolute segment restarts the path, so "/tmp" replaces everything before it.
  EXPECT_EQ(call("plugin:path|join", Json{{"paths", {"/home/ada", "/tmp", "x.zip"}}}).value, "/tmp/x.zip");
  EXPECT_EQ(call("plugin:path|resolve_directory", Json{{"directory", "home"}}).value, "/home/ada");
  // An optional "path" is appended to the resolved directory.
  EXPECT_EQ(call("plugin:path|resolve_directory", Json{{"directory", "appLog"}, {"path", "a.log"}}).value,
            "/data/app/logs/a.log");
  EXPECT_EQ(call("plugin:path|resolve_directory", Json{{"directory", "download"}}).value,
            "the download directory is not known");
}

// Each bad argument is refused with a message naming the key and the command. Range checks are
// included: a zoom of 0 is refused and a negative handler id is refused.
TEST_F(RouterTest, ShellCommandsRefuseBadArguments) {
  struct Case {
    std::string command;
    Json args;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"plugin:window|set_title", Json::object(),
       "invalid args `value` for command `plugin:window|set_title`: command plugin:window|set_title missing "
       "required key value"},
      {"plugin:webview|set_webview_zoom", Json{{"value", "big"}},
       "invalid args `value` for command `plugin:webview|set_webview_zoom`: invalid type: string, expected a "
       "number"},
      {"plugin:webview|set_webview_zoom", Json{{"value", 0}},
       "invalid args `value` for command `plugin:webview|set_webview_zoom`: must be above 0"},
      {"plugin:event|listen", Json{{"event", "bad name"}, {"handler", 1}},
       "invalid event name `bad name`: only letters, digits, `-`, `/`, `:` and `_` are allowed"},
      {"plugin:event|listen", Json{{"event", "zoom-in"}, {"handler", -1}},
       "invalid args `handler` for command `plugin:event|listen`: invalid type: number, expected an unsigned "
       "integer"},
      {"plugin:path|join", Json{{"paths", {"/a", 3}}},
       "invalid args `paths` for command `plugin:path|join`: expected a list of texts"},
      {"plugin:path|resolve_directory", Json{{"directory", "music"}},
       "invalid args `directory` for command `plugin:path|resolve_directory`: unknown directory music"},
  };
  for (const auto& c : cases) {
    Answer answer = call(c.command, c.args);
    EXPECT_TRUE(answer.rejected) << c.command;
    EXPECT_EQ(answer.value, c.error) << c.command;
  }
  // Nothing reached the control, so arguments are checked before any shell action.
  EXPECT_TRUE(control_.titles.empty());
  EXPECT_TRUE(control_.zooms.empty());
}

TEST(BridgeRequests, DecodeAndEncode) {
  // A plain request carries id, cmd and JSON args.
  auto plain = decode_request(R"({"id":4,"cmd":"get_device_id","args":{"a":1}})");
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(plain->id, 4u);
  EXPECT_EQ(plain->command, "get_device_id");
  EXPECT_EQ(plain->arguments, (Json{{"a", 1}}));

  // write_file: the bytes as the body, the path and options as headers.
  auto body = decode_request(
      R"({"id":5,"cmd":"plugin:fs|write_file","binary":"AQID/w==","headers":{"path":"%2Ftmp%2Fa.pdf","options":"{}"}})");
  // The "binary" field is decoded into a binary Json body. Headers are kept as given, percent
  // escapes included, for the plugin to interpret.
  ASSERT_TRUE(body.ok());
  ASSERT_TRUE(body->arguments.is_binary());
  EXPECT_EQ(body->arguments.get_binary(), (std::vector<uint8_t>{1, 2, 3, 255}));
  EXPECT_EQ(body->headers,
            (std::map<std::string, std::string>{{"options", "{}"}, {"path", "%2Ftmp%2Fa.pdf"}}));

  auto without_args = decode_request(R"({"id":6,"cmd":"frontend_ready"})");
  ASSERT_TRUE(without_args.ok());
  // A request without args gets an empty object rather than null.
  EXPECT_EQ(without_args->arguments, Json::object());

  // Refused in turn: empty text, a non-object, a missing or negative id, an empty command, a
  // non-text binary field and a non-text header value.
  for (const char* bad : {"", "[]", R"({"cmd":"x"})", R"({"id":-1,"cmd":"x"})", R"({"id":1,"cmd":""})",
                          R"({"id":1,"cmd":"x","binary":3})", R"({"id":1,"cmd":"x","headers":{"a":1}})"}) {
    EXPECT_FALSE(decode_request(bad).ok()) << bad;
  }

  // Success puts the result under "value" and failure under "error". An unknown id is written as
  // null.
  EXPECT_EQ(encode_reply(4, true, Json("x")), R"({"id":4,"ok":true,"value":"x"})");
  EXPECT_EQ(encode_reply(4, false, Json("no")), R"({"id":4,"ok":false,"error":"no"})");
  EXPECT_EQ(encode_reply(std::nullopt, false, Json("bad")), R"({"id":null,"ok":false,"error":"bad"})");
  // A binary result goes out under "binary" as encoded text instead of "value".
  EXPECT_EQ(encode_reply(9, true, Json::binary({1, 2, 3, 255})), R"({"id":9,"ok":true,"binary":"AQID/w=="})");
  // A byte that is not valid UTF-8 is replaced in the reply instead of making encoding fail.
  EXPECT_EQ(encode_reply(1, true, Json("\xff")), "{\"id\":1,\"ok\":true,\"value\":\"\xef\xbf\xbd\"}");
}

// Valid names use only letters, digits, "-", "/", ":" and "_", so spaces, quotes, semicolons and
// dots are refused, and so is the empty name.
TEST(Events, NamesAndTheDeliveryScript) {
  for (const char* name :
       {"zoom-in", "backend:step-complete", "deep-link://new-url", "window://drag-drop", "a_b"}) {
    EXPECT_TRUE(valid_event_name(name)) << name;
  }
  for (const char* name : {"", "bad event", "quote\"", "semi;colon", "dot.ted"})
    EXPECT_FALSE(valid_event_name(name)) << name;

  PendingEvent step{"backend:step-complete", "Backend ready"};
  // A payload holding quotes, a semicolon, U+2028 and a closing script tag, used to show the batch
  // survives being wrapped in script text.
  PendingEvent tricky{"backend:log-line", "\");alert(1);(\"\u2028</script>"};
  const std::string script = delivery_script({&step, &tricky});
  const std::string prefix = std::string(kDeliverFunction) + "(";
  ASSERT_TRUE(script.starts_with(prefix));
  ASSERT_TRUE(script.ends_with(");"));
  // The argument is one JSON string literal holding the batch.
  Json argument = Json::parse(script.substr(prefix.size(), script.size() - prefix.size() - 2));
  ASSERT_TRUE(argument.is_string());
  EXPECT_EQ(Json::parse(argument.get<std::string>()),
            (Json::array({Json{{"event", "backend:step-complete"}, {"payload", "Backend ready"}},
                          Json{{"event", "backend:log-line"}, {"payload", tricky.payload}}})));
}

TEST(EventHub, ANewDocumentForgetsItsListeners) {
  EventHub hub;
  hub.listen("main", "zoom-in", 1);
  hub.listen("main", "zoom-in", 2);
  hub.unlisten("main", "zoom-in", 1);
  std::vector<PendingEvent> batch = {{"zoom-in", nullptr}};
  // Of two listeners for the same event, removing one leaves the other active.
  EXPECT_EQ(hub.for_webview("main", batch).size(), 1u);
  hub.reset("main");
  // reset drops every listener of that webview, which is what a newly loaded document needs.
  EXPECT_TRUE(hub.for_webview("main", batch).empty());
}

}  // namespace
}  // namespace velmora_studio_lib::shell
