/*
 * Tests the inline commands that invoke_handler answers from process-wide cells. Each call builds
 * an invoke with make_invoke, hands it to invoke_handler, and waits on its recording responder for
 * a value or a rejection. While cells are unset, answers are null, an empty string or a rejection
 * text; once tests set the cells, they answer with the stored values. Connection-info polls are
 * counted and logged only at certain counts. The two backend commands still resolve, with fixed
 * failure texts, when nothing listens on the port.
 */
#include <gtest/gtest.h>

#include "app/commands.hpp"
#include "backend_client/corvane_client.hpp"
#include "core/cells.hpp"
#include "support/fake_shell.hpp"
#include "util/logging.hpp"

namespace velmora_studio_lib {
namespace {

using shell::Json;
using testing::make_invoke;

// Invokes an inline command and returns its answer.
testing::RecordingResponder::Answer call(const std::string& command, Json args = Json::object()) {
  // invoke_handler returns false for a name it does not take. When no answer came, an empty Answer
  // is returned, so a failed expectation does not also crash the test.
  auto invoke = make_invoke(command, std::move(args));
  EXPECT_TRUE(invoke_handler(invoke.invoke)) << command;
  auto answer = invoke.responder->wait();
  EXPECT_TRUE(answer.has_value()) << command;
  return answer.value_or(testing::RecordingResponder::Answer{});
}

// A name of nullopt leaves the name unset, and the serialized form below shows that as null.
corvane::ServiceConnectionInformation service(std::string host, int port,
                                              std::optional<std::string> name) {
  corvane::ServiceConnectionInformation s;
  s.set_host(std::move(host));
  s.set_port(port);
  if (name) s.set_name(*name);
  return s;
}

// Relies on running before the tests that set the cells. The two ID getters answer an empty
// string, the port getter rejects with a text, and the rest answer null.
TEST(Commands, InlineCommandsAnswerFromUnsetCells) {
  struct Case {
    std::string command;
    bool rejected;
    Json answer;
  };
  const std::vector<Case> cases = {
      {"frontend_ready", false, nullptr},
      {"acknowledge_preflight_failures", false, nullptr},
      {"get_latest_app_event", false, nullptr},
      {"get_device_id", false, ""},
      {"get_backend_session_id", false, ""},
      {"get_corvane_http_port", true, "HTTP port not yet initialized"},
      {"get_backend_connection_info", false, nullptr},
      {"get_preflight_pause", false, nullptr},
      {"get_move_notice", false, nullptr},
  };
  for (const auto& c : cases) {
    auto answer = call(c.command);
    EXPECT_EQ(answer.rejected, c.rejected) << c.command;
    EXPECT_EQ(answer.value, c.answer) << c.command;
  }
  // The acknowledgement before the flag exists changed nothing.
  EXPECT_FALSE(PREFLIGHT_ACKNOWLEDGED().is_set());
}

// Names are matched exactly. A different case, a trailing space, a prefix, hyphens for
// underscores, an empty name and unknown names are all refused. A zero-length wait then shows that
// no answer was sent.
TEST(Commands, NamesOutsideTheNineAreNotTaken) {
  for (const char* name : {"Frontend_Ready", "frontend_ready ", "", "get_device", "zoom_in",
                           "GET_DEVICE_ID", "create-kernel"}) {
    auto invoke = make_invoke(name);
    EXPECT_FALSE(invoke_handler(invoke.invoke)) << name;
    EXPECT_FALSE(invoke.responder->wait(std::chrono::milliseconds(0)).has_value()) << name;
  }
}

TEST(Commands, IdsAndPortAnswerFromSetCells) {
  // With only the session set, get_device_id answers the session ID. Once DEVICE_ID is set, it
  // answers that instead.
  SESSION_ID().set("session-1");
  EXPECT_EQ(call("get_device_id").value, "session-1");  // no device ID yet
  DEVICE_ID().set("device-1");
  EXPECT_EQ(call("get_device_id").value, "device-1");
  EXPECT_EQ(call("get_backend_session_id").value, "session-1");

  MOVE_NOTICE().set("The former app data was not moved at this start");
  EXPECT_EQ(call("get_move_notice").value, "The former app data was not moved at this start");

  // The port must come back as a JSON integer, not as a string.
  CORVANE_HTTP_PORT().set(uint16_t{8080});
  auto port = call("get_corvane_http_port");
  EXPECT_FALSE(port.rejected);
  EXPECT_TRUE(port.value.is_number_integer());
  EXPECT_EQ(port.value, 8080);
}

TEST(Commands, FlagsAreSetByTheirCommands) {
  auto* log = corvane::log::capture();
  // Two frontend_ready calls must log the "now ready" line only once.
  call("frontend_ready");
  call("frontend_ready");
  ASSERT_TRUE(FRONTEND_READY().is_set());
  int now_ready_lines = 0;
  for (const auto& r : log->records()) {
    if (r.message == "Frontend is now ready - backend can proceed with startup") ++now_ready_lines;
  }
  EXPECT_EQ(now_ready_lines, 1);

  // The cell is set to false first, giving acknowledge_preflight_failures a flag to turn true.
  // Compare the unset case at the end of the first test, which stays unset.
  PREFLIGHT_ACKNOWLEDGED().set(false);
  call("acknowledge_preflight_failures");
  EXPECT_TRUE(PREFLIGHT_ACKNOWLEDGED().get()->get());
}

TEST(Commands, LatestAppEventComesBackAsAnEscapedPair) {
  // The payload holds quotes and a newline. The answer is a two-element array whose dump must
  // carry them escaped as \" and \n.
  LATEST_APP_EVENT().set(AppEvent{"backend:step-complete", "say \"hi\"\nnext"});
  auto answer = call("get_latest_app_event");
  const std::string wire = answer.value.dump();
  EXPECT_EQ(Json::parse(wire), Json::array({"backend:step-complete", "say \"hi\"\nnext"}));
  EXPECT_NE(wire.find("\\\"hi\\\"\\n"), std::string::npos) << wire;
}

TEST(Commands, ConnectionInfoPollsAreCountedAndLoggedSparsely) {
  auto* log = corvane::log::capture();
  // 25 polls with nothing set log only polls 1, 10 and 20, each followed by the "no information"
  // line, which gives three of each.
  for (int i = 0; i < 25; ++i) EXPECT_EQ(call("get_backend_connection_info").value, nullptr);
  std::vector<std::string> poll_lines;
  int none_lines = 0;
  for (const auto& r : log->records()) {
    if (r.message.starts_with("Frontend requested backend connection info")) {
      poll_lines.push_back(r.message);
    }
    if (r.message == "No connection information available yet") ++none_lines;
  }
  EXPECT_EQ(poll_lines, (std::vector<std::string>{
                            "Frontend requested backend connection info (poll #1)",
                            "Frontend requested backend connection info (poll #10)",
                            "Frontend requested backend connection info (poll #20)"}));
  EXPECT_EQ(none_lines, 3);

  // The second service has port -1 and no name. The expected JSON shows -1 kept as it is and the
  // missing name as null.
  CONNECTION_INFO().set(Services{service("127.0.0.1", 9000, "src_backend"),
                                 service("::1", -1, std::nullopt)});
  log->clear();
  auto answer = call("get_backend_connection_info");
  EXPECT_EQ(answer.value.dump(),
            R"({"services":[{"host":"127.0.0.1","port":9000,"name":"src_backend"},)"
            R"({"host":"::1","port":-1,"name":null}]})");
  // The count of 26 attempts is the 25 earlier polls plus this one. The list is logged in a debug
  // form using Some and None.
  EXPECT_TRUE(log->contains(
      "Found connection info: [ServiceConnectionInformation { host: \"127.0.0.1\", port: 9000, "
      "name: Some(\"src_backend\") }, ServiceConnectionInformation { host: \"::1\", port: -1, "
      "name: None }] (after 26 attempts)"));

  // Once the information has been found, counting starts again, so the next poll is logged as #1.
  log->clear();
  call("get_backend_connection_info");
  EXPECT_TRUE(log->contains("Frontend requested backend connection info (poll #1)"));
}

TEST(Commands, SerializeConnectionInfo) {
  // An empty list still gives a services array. Quotes and backslashes in the host and name come
  // out escaped in the JSON text.
  EXPECT_EQ(serialize_connection_info({}), R"({"services":[]})");
  EXPECT_EQ(serialize_connection_info({service("a\"b", 1, "n\\")}),
            R"({"services":[{"host":"a\"b","port":1,"name":"n\\"}]})");
}

TEST(Commands, UpdateEnvVarsNeedsBothTextArguments) {
  auto* log = corvane::log::capture();
  // Each argument set lacks a field or has a field that is not a string. The command is taken but
  // rejected with an "invalid args" text, and nothing reaches the update step.
  const std::vector<Json> bad = {
      Json::object({{"envName", "abc"}}),
      Json::object({{"envVars", "{}"}}),
      Json::object({{"envName", "abc"}, {"envVars", 5}}),
      Json::object({{"envName", nullptr}, {"envVars", "{}"}}),
  };
  for (const auto& args : bad) {
    auto invoke = make_invoke("update_env_vars", args);
    ASSERT_TRUE(invoke_handler(invoke.invoke));
    auto answer = invoke.responder->wait();
    ASSERT_TRUE(answer) << args.dump();
    EXPECT_TRUE(answer->rejected) << args.dump();
    EXPECT_TRUE(answer->value.get<std::string>().starts_with("invalid args `")) << answer->value;
  }
  EXPECT_FALSE(log->contains("Updating environment variables"));
}

TEST(Commands, BackendCommandsAnswerFailureTextsWithoutABackend) {
  // Nothing listens on this port: both commands still resolve, with the
  // fixed failure texts.
  corvane_client::GRPC_PORT().set(uint16_t{1});
  auto* log = corvane::log::capture();

  // Both invokes are started before either answer is awaited.
  auto kernel = make_invoke("create_kernel");
  ASSERT_TRUE(invoke_handler(kernel.invoke));
  auto env = make_invoke("update_env_vars", Json::object({{"envName", "abc"}, {"envVars", "{}"}}));
  ASSERT_TRUE(invoke_handler(env.invoke));

  auto kernel_answer = kernel.responder->wait();
  auto env_answer = env.responder->wait();
  ASSERT_TRUE(kernel_answer && env_answer);
  // A failed connection resolves rather than rejects; the failure text is the answer's value.
  EXPECT_FALSE(kernel_answer->rejected);
  EXPECT_EQ(kernel_answer->value, "Failed to create kernel");
  EXPECT_FALSE(env_answer->rejected);
  EXPECT_EQ(env_answer->value, "Failed to update environment variables");

  int creating = 0;
  for (const auto& r : log->records()) creating += r.message == "Creating a kernel";
  // For the one create_kernel and one update_env_vars sent, the test expects two "Creating a
  // kernel" lines.
  EXPECT_EQ(creating, 2);
  // The port 1 set in GRPC_PORT appears in the logged connection address.
  EXPECT_TRUE(log->contains("Connecting to Corvane at: http://127.0.0.1:1"));
  EXPECT_TRUE(log->contains("Failed to connect to Corvane: "));
}

}  // namespace
}  // namespace velmora_studio_lib
