#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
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

int count_messages(corvane::log::CapturingLogger* log, std::string_view fragment) {
  int n = 0;
  for (const auto& r : log->records()) n += r.message.find(fragment) != std::string::npos;
  return n;
}

// A port on which nothing listens right now.
uint16_t free_port() {
  FakeEnvManager probe;
  return probe.port();
}

class ClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log = corvane::log::capture();
    GRPC_PORT().set(backend.port());
  }
  corvane::log::CapturingLogger* log = nullptr;
  FakeEnvManager backend;
};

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
    other.emplace(kDefaultGrpcPort);
  } catch (const std::runtime_error&) {
    // Another program holds it: all the more reason not to connect there.
  }
  EXPECT_FALSE(is_corvane_running());
  EXPECT_FALSE(CLIENT_CHANNEL().is_set());
  EXPECT_TRUE(log->contains("the backend does not listen yet"));
  if (other) {
    GRPC_PORT().set(other->port());
    EXPECT_TRUE(is_corvane_running());
  }
}

TEST(ClientChannel, OnlyASuccessfulConnectionIsCached) {
  auto* log = corvane::log::capture();
  const uint16_t port = free_port();
  GRPC_PORT().set(port);

  auto first = get_client();
  ASSERT_FALSE(first.ok());
  EXPECT_EQ(first.error().kind(), ClientError::Kind::Connection);
  EXPECT_TRUE(log->contains("Failed to connect to Corvane: "));
  EXPECT_FALSE(CLIENT_CHANNEL().is_set());

  FakeEnvManager backend(port);
  auto second = get_client();
  ASSERT_TRUE(second.ok()) << second.error().display_text();
  ASSERT_TRUE(CLIENT_CHANNEL().is_set());
  EXPECT_EQ(*CLIENT_CHANNEL().get(), *second);

  log->clear();
  auto third = get_client();
  ASSERT_TRUE(third.ok());
  EXPECT_EQ(*third, *second);
  EXPECT_FALSE(log->contains("Creating new persistent connection to Corvane at: "));
}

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
  backend.set_kernel(info);

  auto invoke = testing::make_invoke("create_kernel");
  ASSERT_TRUE(invoke_handler(invoke.invoke));
  auto answer = invoke.responder->wait();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->value,
            "Kernel created: KernelConnectionInformation { shell_port: 5001, iopub_port: 5002, "
            "stdin_port: 5003, control_port: 5004, hb_port: 5005, ip: \"127.0.0.1\", key: "
            "\"s3cret-signing-key\", transport: \"tcp\", signature_scheme: \"hmac-sha256\" }");

  ASSERT_EQ(backend.kernel_requests().size(), 1u);
  EXPECT_EQ(backend.kernel_requests()[0].name(), "application_backend");
  EXPECT_FALSE(backend.kernel_requests()[0].has_path());

  EXPECT_EQ(count_messages(log, "s3cret"), 0);
  EXPECT_EQ(count_messages(log, "key: <withheld>"), 2);  // "create_kernel => " and "Kernel created: "
  EXPECT_TRUE(log->contains("create_kernel => Response { metadata: MetadataMap"));
  EXPECT_TRUE(log->contains("Kernel created: KernelConnectionInformation { shell_port: 5001"));
}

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
    backend.fail_with(c.failure.value_or(grpc::Status::OK));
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

    EXPECT_TRUE(log->contains("Updating environment variables for `abc`"));
    EXPECT_TRUE(log->contains("Updating environment variables for `\"abc\"`"));
    if (!c.env_vars.empty()) {
      EXPECT_EQ(count_messages(log, c.env_vars), 0);
    }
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
  backend.fail_with(grpc::Status(grpc::StatusCode::NOT_FOUND, "no such project"));
  auto failed = activate_project(config);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().kind(), ClientError::Kind::Status);
  EXPECT_EQ(failed.error().grpc_status()->code(), corvane::StatusCode::NotFound);
  EXPECT_TRUE(log->contains("activate_project failed: Status { code: NotFound, message: \"no such project\""));
  EXPECT_FALSE(log->contains("activate_project =>"));
}

TEST_F(ClientTest, TimedOutCallLeavesTheChannelUsable) {
  ASSERT_TRUE(is_corvane_running());  // connected under the default settings
  Settings short_timeout;
  short_timeout.request_timeout = std::chrono::milliseconds(500);
  set_settings(short_timeout);
  backend.set_delay(std::chrono::seconds(5));
  corvane::EnvironmentConfig config;
  config.set_name("p");
  auto slow = activate_project(config);
  ASSERT_FALSE(slow.ok());
  EXPECT_EQ(slow.error().grpc_status()->code(), corvane::StatusCode::DeadlineExceeded);

  set_settings(Settings{});
  backend.set_delay(std::chrono::milliseconds(0));
  EXPECT_TRUE(activate_project(config).ok());
}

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
  explicit SilentListener(uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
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
  auto* log = corvane::log::capture();
  Settings s;
  s.request_timeout = std::chrono::seconds(8);
  s.connect_timeout = std::chrono::seconds(1);
  set_settings(s);
  std::optional<FakeEnvManager> backend(std::in_place);
  const uint16_t port = backend->port();
  GRPC_PORT().set(port);
  ASSERT_TRUE(is_corvane_running());
  const auto channel = *CLIENT_CHANNEL().get();

  struct Meanwhile {
    const char* name;
    bool silent_listener;  // else nothing listens on the port
  };
  for (const Meanwhile& meanwhile : {Meanwhile{"nothing listens", false}, Meanwhile{"a listener that never answers", true}}) {
    SCOPED_TRACE(meanwhile.name);
    backend.reset();
    std::optional<SilentListener> silent;
    if (meanwhile.silent_listener) silent.emplace(port);
    log->clear();
    // Timed one by one: the first after the loss connects afresh, the later
    // ones meet a channel that has already failed to connect.
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE(round);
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

    silent.reset();
    backend.emplace(port);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(is_corvane_running());
    EXPECT_TRUE(activate_project(corvane::EnvironmentConfig()).ok());
    EXPECT_LT(std::chrono::steady_clock::now() - started, s.connect_timeout + std::chrono::milliseconds(500));
    EXPECT_EQ(*CLIENT_CHANNEL().get(), channel);  // the same channel, connected again
  }
}

// Ends every call with OK before any response message.
class MessagelessServer {
 public:
  MessagelessServer() {
    grpc::ServerBuilder builder;
    int port = 0;
    builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port);
    builder.RegisterCallbackGenericService(&service_);
    server_ = builder.BuildAndStart();
    port_ = static_cast<uint16_t>(port);
  }
  ~MessagelessServer() { server_->Shutdown(); }
  uint16_t port() const { return port_; }

 private:
  class Service final : public grpc::CallbackGenericService {
    grpc::ServerGenericBidiReactor* CreateReactor(grpc::GenericCallbackServerContext*) override {
      class Reactor final : public grpc::ServerGenericBidiReactor {
       public:
        Reactor() { Finish(grpc::Status::OK); }
        void OnDone() override { delete this; }
      };
      return new Reactor;
    }
  };
  Service service_;
  std::unique_ptr<grpc::Server> server_;
  uint16_t port_ = 0;
};

TEST(ClientAnswer, OkWithoutAMessageIsAnInternalError) {
  MessagelessServer server;
  GRPC_PORT().set(server.port());
  auto channel = get_client();
  ASSERT_TRUE(channel) << channel.error().display_text();
  auto answer = detail::unary(*channel, "HealthCheck", &corvane::EnvManager::Stub::HealthCheck,
                              corvane::Empty());
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().code(), corvane::StatusCode::Internal);
  EXPECT_EQ(answer.error().message(), "Missing response message.");
}

}  // namespace
}  // namespace velmora_studio_lib
