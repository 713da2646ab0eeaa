/*
 * Tests the gRPC client to the local backend, mostly against FakeEnvManager (a fake backend on a
 * chosen or free port) and against raw servers built here. GRPC_PORT picks the endpoint.
 * get_client connects lazily and caches a channel in CLIENT_CHANNEL only after a successful
 * connection. The call helpers and the invoke_handler commands built on them all go through that
 * channel. The tests cover caching under concurrency, timeouts from set_settings, reconnecting
 * after the backend goes away, answers that fail to decode, and which values the logs must
 * withhold.
 */
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include "app/commands.hpp"
#include "backend_client/corvane_client.hpp"
#include "support/fake_env_manager.hpp"
#include "support/fake_shell.hpp"
#include "util/logging.hpp"

namespace velmora_studio_lib {
namespace {

using namespace corvane_client;
using testing::FakeEnvManager;

// Adds one per record whose message contains the fragment, through the bool-to-int conversion, so
// a record with two occurrences still counts once.
int count_messages(corvane::log::CapturingLogger* log, std::string_view fragment) {
  int n = 0;
  for (const auto& r : log->records()) n += r.message.find(fragment) != std::string::npos;
  return n;
}

// A port on which nothing listens right now.
uint16_t free_port() {
  // Builds a fake backend only to learn a free port from it; the fake is destroyed on return,
  // leaving the port unbound.
  FakeEnvManager probe;
  return probe.port();
}

// Fixture giving each test a captured log and a running fake backend whose port is already set in
// GRPC_PORT when the body starts.
class ClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log = corvane::log::capture();
    GRPC_PORT().set(backend.port());
  }
  corvane::log::CapturingLogger* log = nullptr;
  FakeEnvManager backend;
};

// With nothing set in GRPC_PORT by this test, the endpoint uses 50051; after a set, the URL
// follows the new port with no other call.
TEST(ClientEndpoint, DefaultsTo50051) {
  EXPECT_EQ(get_corvane_endpoint(), "http://127.0.0.1:50051");
  GRPC_PORT().set(uint16_t{50052});
  EXPECT_EQ(get_corvane_endpoint(), "http://127.0.0.1:50052");
}

// Until this process's backend listens its port is unknown: a backend on
// the default port (another program's) is not taken for it, and nothing is
// cached.
TEST(ClientChannel, NoConnectionBeforeTheBackendsPortIsKnown) {
  auto* log = corvane::log::capture();
  std::optional<FakeEnvManager> other;
  try {
    // Tries to occupy the default port with a fake backend; the constructor throws
    // std::runtime_error when the port is taken.
    other.emplace(kDefaultGrpcPort);
  } catch (const std::runtime_error&) {
    // Another program holds it: all the more reason not to connect there.
  }
  // Even with a live backend on kDefaultGrpcPort, the health check reports false and
  // CLIENT_CHANNEL stays empty.
  EXPECT_FALSE(is_corvane_running());
  EXPECT_FALSE(CLIENT_CHANNEL().is_set());
  EXPECT_TRUE(log->contains("the backend does not listen yet"));
  // Once the port is known, the same backend is reachable, so the earlier false came from the
  // unset port alone.
  if (other) {
    GRPC_PORT().set(other->port());
    EXPECT_TRUE(is_corvane_running());
  }
}

// A failed connection leaves CLIENT_CHANNEL empty, so the next get_client tries again; the first
// success is cached, and later calls return it without creating another connection.
TEST(ClientChannel, OnlyASuccessfulConnectionIsCached) {
  auto* log = corvane::log::capture();
  const uint16_t port = free_port();
  GRPC_PORT().set(port);

  auto first = get_client();
  ASSERT_FALSE(first.ok());
  EXPECT_EQ(first.error().kind(), ClientError::Kind::Connection);
  EXPECT_TRUE(log->contains("Failed to connect to Corvane: "));
  EXPECT_FALSE(CLIENT_CHANNEL().is_set());

  // A backend on the very port that failed, so the second call succeeds with no reset of client
  // state.
  FakeEnvManager backend(port);
  auto second = get_client();
  ASSERT_TRUE(second.ok()) << second.error().display_text();
  ASSERT_TRUE(CLIENT_CHANNEL().is_set());
  EXPECT_EQ(*CLIENT_CHANNEL().get(), *second);

  // Clearing the log before the third call lets the absence of the creation message show that the
  // cache was used.
  log->clear();
  auto third = get_client();
  ASSERT_TRUE(third.ok());
  EXPECT_EQ(*third, *second);
  EXPECT_FALSE(log->contains("Creating new persistent connection to Corvane at: "));
}

// Two threads race the first get_client. Both must succeed, and one channel ends up cached that
// equals one of the two results, so the other thread's channel may differ from it but still works.
TEST_F(ClientTest, ConcurrentFirstCallsBothGetAWorkingChannel) {
  auto a = std::async(std::launch::async, [] { return get_client(); });
  auto b = std::async(std::launch::async, [] { return get_client(); });
  auto ra = a.get();
  auto rb = b.get();
  ASSERT_TRUE(ra.ok() && rb.ok());
  const auto cached = *CLIENT_CHANNEL().get();
  EXPECT_TRUE(cached == *ra || cached == *rb);
  EXPECT_EQ(*get_client(), cached);
  EXPECT_TRUE(is_corvane_running());
}

// The command's reply carries the full connection info, key included, while the log shows "key:
// <withheld>" in both the response dump and the success line.
TEST_F(ClientTest, CreateKernelAnswersTheKeyButNeverLogsIt) {
  corvane::KernelConnectionInformation info;
  info.set_shell_port(5001);
  info.set_iopub_port(5002);
  info.set_stdin_port(5003);
  info.set_control_port(5004);
  info.set_hb_port(5005);
  info.set_ip("127.0.0.1");
  info.set_key("s3cret-signing-key");
  info.set_transport("tcp");
  info.set_signature_scheme("hmac-sha256");
  // set_kernel makes the fake answer create_kernel with this info.
  backend.set_kernel(info);

  // make_invoke pairs a command call with a responder; wait() gives the reply, which is checked
  // for presence before use.
  auto invoke = testing::make_invoke("create_kernel");
  ASSERT_TRUE(invoke_handler(invoke.invoke));
  auto answer = invoke.responder->wait();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->value,
            "Kernel created: KernelConnectionInformation { shell_port: 5001, iopub_port: 5002, "
            "stdin_port: 5003, control_port: 5004, hb_port: 5005, ip: \"127.0.0.1\", key: "
            "\"s3cret-signing-key\", transport: \"tcp\", signature_scheme: \"hmac-sha256\" }");

  // The command asks the backend for a kernel named application_backend, with no path.
  ASSERT_EQ(backend.kernel_requests().size(), 1u);
  EXPECT_EQ(backend.kernel_requests()[0].name(), "application_backend");
  EXPECT_FALSE(backend.kernel_requests()[0].has_path());

  // No record may contain any part of the key; count_messages counts records, not occurrences.
  EXPECT_EQ(count_messages(log, "s3cret"), 0);
  EXPECT_EQ(count_messages(log, "key: <withheld>"), 2);  // "create_kernel => " and "Kernel created: "
  EXPECT_TRUE(log->contains("create_kernel => Response { metadata: MetadataMap"));
  EXPECT_TRUE(log->contains("Kernel created: KernelConnectionInformation { shell_port: 5001"));
}

// Each case sets the fake's failure status, then runs the update_env_vars command. The command
// never rejects; it answers with success or failure text, depending on the backend's status.
TEST_F(ClientTest, UpdateEnvVarsSucceedsOnlyWhenTheBackendDid) {
  struct Case {
    std::optional<grpc::Status> failure;
    std::string env_vars;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {std::nullopt, R"({"API_TOKEN":"tok-123"})", "Environment variables updated"},
      {std::nullopt, "", "Environment variables updated"},
      {grpc::Status(grpc::StatusCode::NOT_FOUND, "Environment abc not found"),
       R"({"A":"1"})", "Failed to update environment variables"},
      {grpc::Status(grpc::StatusCode::INTERNAL, "disk full"), R"({"A":"1"})",
       "Failed to update environment variables"},
  };
  for (const auto& c : cases) {
    // Status::OK clears any failure left by the previous case, since the fixture's backend is
    // shared by every iteration.
    backend.fail_with(c.failure.value_or(grpc::Status::OK));
    // Counting from the size before the call lets the one-more check hold even though updates pile
    // up across cases.
    const size_t before = backend.env_var_updates().size();
    log->clear();
    auto invoke = testing::make_invoke(
        "update_env_vars", shell::Json::object({{"envName", "abc"}, {"envVars", c.env_vars}}));
    ASSERT_TRUE(invoke_handler(invoke.invoke));
    auto answer = invoke.responder->wait();
    ASSERT_TRUE(answer);
    EXPECT_FALSE(answer->rejected);
    EXPECT_EQ(answer->value, c.answer) << c.env_vars;

    auto updates = backend.env_var_updates();
    ASSERT_EQ(updates.size(), before + 1);
    EXPECT_EQ(updates.back().env_name(), "abc");
    EXPECT_EQ(updates.back().env_vars(), c.env_vars);  // passed through unchanged

    // The environment name is logged both bare and as a quoted string.
    EXPECT_TRUE(log->contains("Updating environment variables for `abc`"));
    EXPECT_TRUE(log->contains("Updating environment variables for `\"abc\"`"));
    // The env var payload must never appear in the log; the empty case is skipped because an empty
    // fragment is found in every record.
    if (!c.env_vars.empty()) {
      EXPECT_EQ(count_messages(log, c.env_vars), 0);
    }
    // On failure, the backend's error message stays out of the log and no response dump is
    // written; on success, the dump includes the environment the fake returned.
    if (c.failure) {
      EXPECT_EQ(count_messages(log, c.failure->error_message()), 0);
      EXPECT_FALSE(log->contains("update_env_vars Response"));
    } else {
      EXPECT_TRUE(log->contains(
          "update_env_vars Response { metadata: MetadataMap { headers: {"));
      EXPECT_TRUE(log->contains("message: Environment { name: \"abc\", path: \"/envs/abc\" }"));
    }
  }
}

// activate_project returns the backend's connection info. The log quotes the project name with its
// inner quote escaped, and the fake receives the config byte for byte.
TEST_F(ClientTest, ActivateProjectLogsOutcomeAndEscapesTheName) {
  corvane::EnvironmentConfig config;
  config.set_name("proj\"1");
  config.set_env_type(1);
  auto ok = activate_project(config);
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok->services_size(), 1);
  EXPECT_TRUE(log->contains("Activating project environment: \"proj\\\"1\""));
  EXPECT_TRUE(log->contains(
      "activate_project => Response { metadata: MetadataMap { headers: {"));
  EXPECT_TRUE(log->contains(
      "message: EnvironmentConnectionInformation { services: [ServiceConnectionInformation { "
      "host: \"127.0.0.1\", port: 9000, name: None }] }, extensions: Extensions }"));
  ASSERT_EQ(backend.activations().size(), 1u);
  EXPECT_EQ(backend.activations()[0].SerializeAsString(), config.SerializeAsString());

  log->clear();
  // A NOT_FOUND status becomes a Status-kind error with code NotFound; the failure is logged and
  // no response dump is written.
  backend.fail_with(grpc::Status(grpc::StatusCode::NOT_FOUND, "no such project"));
  auto failed = activate_project(config);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().kind(), ClientError::Kind::Status);
  EXPECT_EQ(failed.error().grpc_status()->code(), corvane::StatusCode::NotFound);
  EXPECT_TRUE(log->contains("activate_project failed: Status { code: NotFound, message: \"no such project\""));
  EXPECT_FALSE(log->contains("activate_project =>"));
}

// A call that runs past its deadline must leave the cached channel usable: once the default
// settings are back and the delay is gone, the same call succeeds.
TEST_F(ClientTest, TimedOutCallLeavesTheChannelUsable) {
  ASSERT_TRUE(is_corvane_running());  // connected under the default settings
  Settings short_timeout;
  // 500 ms against a 5 s delay in the fake forces DeadlineExceeded.
  short_timeout.request_timeout = std::chrono::milliseconds(500);
  set_settings(short_timeout);
  backend.set_delay(std::chrono::seconds(5));
  corvane::EnvironmentConfig config;
  config.set_name("p");
  auto slow = activate_project(config);
  ASSERT_FALSE(slow.ok());
  EXPECT_EQ(slow.error().grpc_status()->code(), corvane::StatusCode::DeadlineExceeded);

  // Settings{} puts back the default timeouts.
  set_settings(Settings{});
  backend.set_delay(std::chrono::milliseconds(0));
  EXPECT_TRUE(activate_project(config).ok());
}

// With nothing listening, each helper returns a failure, create_kernel's of the Connection kind.
// The failed connect is logged with the endpoint, and for ensure_python with the call's name.
TEST(ClientWithoutBackend, CallsReturnTheConnectionError) {
  auto* log = corvane::log::capture();
  GRPC_PORT().set(free_port());
  EXPECT_FALSE(is_corvane_running());
  EXPECT_TRUE(log->contains("Failed to connect to Corvane at http://127.0.0.1:"));
  auto kernel = create_kernel("application_backend");
  ASSERT_FALSE(kernel.ok());
  EXPECT_EQ(kernel.error().kind(), ClientError::Kind::Connection);
  EXPECT_FALSE(update_env_vars("abc", "{}").ok());
  EXPECT_FALSE(ensure_python().ok());
  EXPECT_TRUE(log->contains("Failed to connect to Corvane for ensure_python: "));
}

// Takes connections on the port and never answers them: a backend that
// hangs, as a connecting client sees it.
class SilentListener {
 public:
  // Binds and listens on loopback but never accepts, so connections finish the TCP handshake in
  // the backlog and never get a gRPC reply; SO_REUSEADDR lets it bind a port the fake backend has
  // just released.
  explicit SilentListener(uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Throws if the port cannot be bound or listened on, so the test stops at emplace.
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd_, 64) != 0) {
      throw std::runtime_error("the silent listener cannot listen");
    }
  }
  ~SilentListener() { ::close(fd_); }

 private:
  int fd_ = -1;
};

// Once the cached channel has met a backend that is gone, every later call
// still fails within the connect timeout (not the request timeout), and the
// same channel reaches the backend again as soon as it is back.
TEST(ClientReconnect, EachCallToAGoneBackendFailsWithinTheConnectTimeoutAndTheChannelFindsItAgain) {
  // The 8 s request timeout is far above the 1 s connect timeout, so the timing checks below can
  // tell which of the two bounds a failing call followed.
  auto* log = corvane::log::capture();
  Settings s;
  s.request_timeout = std::chrono::seconds(8);
  s.connect_timeout = std::chrono::seconds(1);
  set_settings(s);
  std::optional<FakeEnvManager> backend(std::in_place);
  const uint16_t port = backend->port();
  GRPC_PORT().set(port);
  ASSERT_TRUE(is_corvane_running());
  // Keeps the cached channel to compare with at the end of each scenario.
  const auto channel = *CLIENT_CHANNEL().get();

  struct Meanwhile {
    const char* name;
    bool silent_listener;  // else nothing listens on the port
  };
  // Two scenarios in turn: the port left closed, then held by a listener that never answers; each
  // ends by bringing the backend back on the same port.
  for (const Meanwhile& meanwhile : {Meanwhile{"nothing listens", false}, Meanwhile{"a listener that never answers", true}}) {
    SCOPED_TRACE(meanwhile.name);
    // Stops the fake backend, freeing the port.
    backend.reset();
    std::optional<SilentListener> silent;
    if (meanwhile.silent_listener) silent.emplace(port);
    log->clear();
    // Timed one by one: the first after the loss connects afresh, the later
    // ones meet a channel that has already failed to connect.
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE(round);
      // One timing window covers four calls: the two commands, the health check and
      // activate_project.
      const auto started = std::chrono::steady_clock::now();
      auto kernel = testing::make_invoke("create_kernel");
      ASSERT_TRUE(invoke_handler(kernel.invoke));
      auto kernel_answer = kernel.responder->wait();
      auto update = testing::make_invoke(
          "update_env_vars", shell::Json::object({{"envName", "abc"}, {"envVars", "{}"}}));
      ASSERT_TRUE(invoke_handler(update.invoke));
      auto update_answer = update.responder->wait();
      const bool running = is_corvane_running();
      corvane::EnvironmentConfig config;
      config.set_name("p");
      auto activated = activate_project(config);
      const auto took = std::chrono::steady_clock::now() - started;

      // The commands report failure as answer text, the health check as false, and
      // activate_project as an error whose text contains "Service was not ready: ".
      ASSERT_TRUE(kernel_answer && update_answer);
      EXPECT_EQ(kernel_answer->value, "Failed to create kernel");
      EXPECT_EQ(update_answer->value, "Failed to update environment variables");
      EXPECT_FALSE(running);
      ASSERT_FALSE(activated.ok());
      EXPECT_NE(activated.error().display_text().find("Service was not ready: "), std::string::npos)
          << activated.error().display_text();
      // Four calls, each within the connect timeout and a margin.
      EXPECT_LT(took, 4 * (s.connect_timeout + std::chrono::milliseconds(500)))
          << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    }

    // Drops the silent listener first, since it holds the port the fake backend must bind again.
    silent.reset();
    backend.emplace(port);
    const auto started = std::chrono::steady_clock::now();
    // Recovery must take at most one connect timeout plus margin, and the cached channel stays the
    // one saved before the loss.
    EXPECT_TRUE(is_corvane_running());
    EXPECT_TRUE(activate_project(corvane::EnvironmentConfig()).ok());
    EXPECT_LT(std::chrono::steady_clock::now() - started, s.connect_timeout + std::chrono::milliseconds(500));
    EXPECT_EQ(*CLIENT_CHANNEL().get(), channel);  // the same channel, connected again
  }
}

// Answers every call with OK and the given bytes as its message, or with no
// message at all.
class RawAnswerServer {
 public:
  // Binding port 0 lets the system choose a free port, which BuildAndStart writes into port; the
  // generic callback service answers any method name.
  RawAnswerServer() {
    grpc::ServerBuilder builder;
    int port = 0;
    builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port);
    builder.RegisterCallbackGenericService(&service_);
    server_ = builder.BuildAndStart();
    port_ = static_cast<uint16_t>(port);
  }
  ~RawAnswerServer() { server_->Shutdown(); }
  uint16_t port() const { return port_; }
  // Sets the answer for calls that start afterwards; the mutex keeps this write apart from
  // CreateReactor running on gRPC's threads.
  void answer(std::optional<std::string> bytes) {
    std::lock_guard lock(service_.mutex);
    service_.answer = std::move(bytes);
  }

 private:
  struct Service final : public grpc::CallbackGenericService {
    // Builds the reactor while holding the lock, and the reactor copies the bytes into its own
    // buffer, so a later answer() cannot change a call already under way.
    grpc::ServerGenericBidiReactor* CreateReactor(grpc::GenericCallbackServerContext*) override {
      std::lock_guard lock(mutex);
      return new Reactor(answer);
    }
    std::mutex mutex;
    std::optional<std::string> answer;
  };
  // Finishes with OK and no message when there is no answer; otherwise it writes the bytes
  // unchanged as one message and finishes after the write. OnDone deletes the reactor once gRPC is
  // done with the call.
  class Reactor final : public grpc::ServerGenericBidiReactor {
   public:
    explicit Reactor(const std::optional<std::string>& answer) {
      if (!answer) {
        Finish(grpc::Status::OK);
        return;
      }
      grpc::Slice slice(*answer);
      buffer_ = grpc::ByteBuffer(&slice, 1);
      StartWrite(&buffer_);
    }
    void OnWriteDone(bool) override { Finish(grpc::Status::OK); }
    void OnDone() override { delete this; }

   private:
    grpc::ByteBuffer buffer_;
  };
  Service service_;
  std::unique_ptr<grpc::Server> server_;
  uint16_t port_ = 0;
};

// A server that finishes OK without writing a message must yield an Internal error with a fixed
// text, checked through detail::unary directly.
TEST(ClientAnswer, OkWithoutAMessageIsAnInternalError) {
  RawAnswerServer server;
  GRPC_PORT().set(server.port());
  auto channel = get_client();
  ASSERT_TRUE(channel) << channel.error().display_text();
  auto answer = detail::unary<corvane::HealthCheckResponse>(*channel, "HealthCheck", corvane::Empty());
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().code(), corvane::StatusCode::Internal);
  EXPECT_EQ(answer.error().message(), "Missing response message.");
}

// An answer that is no valid message of its method fails the call with the
// decoder's status, as the backend treats a request it cannot decode; none
// passes as a message of defaults (a kernel at port 0, a dependency update
// without an error, a runtime without a path).
TEST(ClientAnswer, AnAnswerThatDoesNotDecodeFailsTheCall) {
  auto* log = corvane::log::capture();
  RawAnswerServer server;
  GRPC_PORT().set(server.port());
  struct Outcome {
    bool ok;
    std::string text;  // the failure's display text, or the command's answer
  };
  // Turns a helper's result into an Outcome, taking display_text only on failure.
  auto status_of = [](const auto& result) {
    return Outcome{result.ok(), result.ok() ? std::string() : result.error().display_text()};
  };
  // Commands report failure as answer text, so ok is always true here, and the text is the answer,
  // or "no answer" when the reply is missing or not a string.
  auto command = [](const char* name, shell::Json args) {
    auto invoke = testing::make_invoke(name, std::move(args));
    EXPECT_TRUE(invoke_handler(invoke.invoke));
    auto answer = invoke.responder->wait();
    return Outcome{true, answer && answer->value.is_string() ? answer->value.get<std::string>() : std::string("no answer")};
  };
  struct Case {
    const char* call;
    std::string bytes;
    std::function<Outcome()> run;
    bool expect_ok;
    std::string expect_text;  // contained in the outcome's text
  };
  // Shared start of a decode failure's display text; each case adds the field path and the
  // decoder's reason.
  const std::string prefix = "status: Internal, message: \"failed to decode Protobuf message: ";
  // Each case pairs answer bytes with one call, named by what the bytes carry: commands expect
  // their failure text, helpers a decode status, and the health check false.
  const std::vector<Case> cases = {
      {"the create_kernel command, a port sent as text", std::string("\x0a\x01\x78", 3),
       [&] { return command("create_kernel", shell::Json::object()); }, true, "Failed to create kernel"},
      {"create_kernel, a port sent as text", std::string("\x0a\x01\x78", 3),
       [&] { return status_of(create_kernel("application_backend")); }, false,
       prefix + "KernelConnectionInformation.shell_port: invalid wire type: LengthDelimited (expected Varint)"},
      {"the update_env_vars command, a name sent as a number", std::string("\x08\x01", 2),
       [&] { return command("update_env_vars", shell::Json::object({{"envName", "abc"}, {"envVars", "{}"}})); },
       true, "Failed to update environment variables"},
      {"update_env_vars, a name sent as a number", std::string("\x08\x01", 2),
       [&] { return status_of(update_env_vars("abc", "{}")); }, false,
       prefix + "Environment.name: invalid wire type: Varint (expected LengthDelimited)"},
      {"ensure_python, a path that is no UTF-8", std::string("\x0a\x01\xff", 3),
       [&] { return status_of(ensure_python()); }, false,
       prefix + "EnsurePythonResponse.python_path: invalid string value: data is not UTF-8 encoded"},
      {"ensure_python, neither a path nor an error", std::string(),
       [&] { return status_of(ensure_python()); }, false, "no Python path"},
      {"activate_project, a service that runs past its end", std::string("\x0a\x02\x10\xa8\x46", 5),
       [&] { return status_of(activate_project(corvane::EnvironmentConfig())); }, false,
       prefix + "EnvironmentConnectionInformation.services: delimited length exceeded"},
      {"create_environment_with_vars, a service's port sent as text", std::string("\x0a\x03\x12\x01\x78", 5),
       [&] { return status_of(create_environment_with_vars("application_backend", std::nullopt)); }, false,
       prefix + "ServiceConnectionInformation.port: EnvironmentConnectionInformation.services: invalid wire "
                "type: LengthDelimited (expected Varint)"},
      {"list_dependencies, a list that is no UTF-8", std::string("\x0a\x01\xff", 3),
       [&] { return status_of(list_dependencies("abc")); }, false,
       prefix + "ListDependenciesResponse.dependencies: invalid string value: data is not UTF-8 encoded"},
      {"update_dependencies_no_sync, an error sent as a number", std::string("\x08\x01", 2),
       [&] { return status_of(update_dependencies_no_sync("abc", {"pandas"})); }, false,
       prefix + "UpdateDependenciesResponse.error: invalid wire type: Varint (expected LengthDelimited)"},
      {"update_dependencies_no_sync, a cut answer", std::string("\x0a\x05\x61", 3),
       [&] { return status_of(update_dependencies_no_sync("abc", {"pandas"})); }, false,
       prefix + "UpdateDependenciesResponse.error: buffer underflow"},
      {"is_corvane_running, a status cut short", std::string("\x0a\x05\x61", 3),
       [&] { return Outcome{is_corvane_running(), ""}; }, false, ""},
      {"is_corvane_running, a lone zero key", std::string("\x00", 1),
       [&] { return Outcome{is_corvane_running(), ""}; }, false, ""},
  };
  // Every case runs against the same server with its own answer and a cleared log, and none may
  // log the success lines of create_kernel or ensure_python.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.call);
    server.answer(c.bytes);
    log->clear();
    const Outcome outcome = c.run();
    EXPECT_EQ(outcome.ok, c.expect_ok) << outcome.text;
    EXPECT_NE(outcome.text.find(c.expect_text), std::string::npos) << outcome.text;
    EXPECT_FALSE(log->contains("Kernel created: ")) << c.call;
    EXPECT_FALSE(log->contains("Python binary ready at: ")) << c.call;
  }

  // Well-formed answers still pass, undeclared fields skipped.
  corvane::EnsurePythonResponse python;
  python.set_python_path("/data/python/bin/python3");
  // The serialized message is followed by extra bytes, and ensure_python must still return the
  // path.
  server.answer(python.SerializeAsString() + std::string("\xa0\x06\x07", 3));
  auto path = ensure_python();
  ASSERT_TRUE(path.ok()) << path.error().display_text();
  EXPECT_EQ(*path, "/data/python/bin/python3");
  server.answer(std::string());
  EXPECT_TRUE(is_corvane_running());  // zero bytes: a status that is empty
}

}  // namespace
}  // namespace velmora_studio_lib
