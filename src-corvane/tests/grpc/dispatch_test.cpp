// The service record behind a real server: exact path matching, each slot
// reaching its own operation, and the answers given before any operation runs.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>

#include "grpc/env_manager.hpp"
#include "grpc/server.hpp"
#include "support/grpc_calls.hpp"
#include "support/naming_env_manager.hpp"
#include "util/logging.hpp"

namespace {

using corvane::Status;
using corvane::StatusCode;
using corvane::StatusOr;

// ExecutePython for the script "wait-for-call-end" waits until its call has
// ended. Given a project, StopPreview fails with its id as the message;
// given an environment, ListDependencies answers as many dependency bytes as
// its name says.
class CallWatchingEnvManager final : public corvane::testing::NamingEnvManager {
 public:
  StatusOr<corvane::StopPreviewResponse> stop_preview(const corvane::StopPreviewRequest& request) const override {
    if (request.project_id().empty()) return NamingEnvManager::stop_preview(request);
    return corvane::err(Status::not_found(request.project_id()));
  }
  StatusOr<corvane::ListDependenciesResponse> list_dependencies(
      const corvane::ListDependenciesArg& request) const override {
    if (request.env_name().empty()) return NamingEnvManager::list_dependencies(request);
    corvane::ListDependenciesResponse response;
    response.set_dependencies(std::string(std::stoul(request.env_name()), 'd'));
    return response;
  }
  static constexpr char WAIT_FOR_CALL_END[] = "wait-for-call-end";
  StatusOr<corvane::ExecutePythonResponse> execute_python(
      const corvane::ExecutePythonRequest& request, const corvane::grpc_server::CallContext& call) const override {
    if (request.script_path() != WAIT_FOR_CALL_END) return corvane::err(Status::not_found("execute_python"));
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!call.ended() && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    saw_call_end.set_value(call.ended());
    return corvane::err(Status::not_found("execute_python"));
  }

  mutable std::promise<bool> saw_call_end;
};

using Answer = corvane::testing::GrpcAnswer;

class Dispatch : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = corvane::grpc_server::GrpcServer::start("127.0.0.1:0", implementor_);
    ASSERT_TRUE(started) << started.error();
    server_ = std::move(started.value());
    channel_ = corvane::testing::loopback_channel(server_->port());
  }

  Answer call(const std::string& path, const std::string& bytes,
              std::chrono::milliseconds deadline = std::chrono::seconds(30)) {
    return corvane::testing::unary_call(channel_, path, bytes, deadline);
  }

  std::shared_ptr<CallWatchingEnvManager> implementor_ = std::make_shared<CallWatchingEnvManager>();
  std::unique_ptr<corvane::grpc_server::GrpcServer> server_;
  std::shared_ptr<grpc::Channel> channel_;
};

TEST_F(Dispatch, EverySlotReachesItsOwnOperation) {
  const std::vector<std::pair<std::string, std::string>> slots = {
      {"CreateEnvironment", "create_environment"}, {"CreateKernel", "create_kernel"},
      {"UpdateEnvVars", "update_env_vars"},        {"ActivateProject", "activate_project"},
      {"DeactivateProject", "deactivate_project"}, {"ListDependencies", "list_dependencies"},
      {"UpdateDependencies", "update_dependencies"},
      {"UpdateDependenciesNoSync", "update_dependencies_no_sync"},
      {"EnsurePython", "ensure_python"},           {"StartPreview", "start_preview"},
      {"StopPreview", "stop_preview"},             {"RestartPreview", "restart_preview"},
      {"ExecutePython", "execute_python"},         {"GetAccessToken", "get_access_token"},
      {"GetRefreshToken", "get_refresh_token"},
  };
  ASSERT_EQ(corvane::grpc_server::methods().size(), slots.size() + 1);
  for (const auto& [method, operation] : slots) {
    Answer answer = call("/corvane.EnvManager/" + method, "");
    EXPECT_EQ(answer.status.error_code(), grpc::StatusCode::NOT_FOUND) << method;
    EXPECT_EQ(answer.status.error_message(), operation) << method;
  }
}

TEST_F(Dispatch, AnOperationLearnsThatItsCallEndedEarly) {
  corvane::ExecutePythonRequest request;
  request.set_script_path(CallWatchingEnvManager::WAIT_FOR_CALL_END);
  Answer answer = call("/corvane.EnvManager/ExecutePython", request.SerializeAsString(), std::chrono::milliseconds(200));
  EXPECT_EQ(answer.status.error_code(), grpc::StatusCode::DEADLINE_EXCEEDED);
  auto seen = implementor_->saw_call_end.get_future();
  ASSERT_EQ(seen.wait_for(std::chrono::seconds(15)), std::future_status::ready);
  EXPECT_TRUE(seen.get());
}

TEST_F(Dispatch, HealthCheckAnswersOkAlsoWithExtraFieldsAndAQuery) {
  for (const std::string path : {"/corvane.EnvManager/HealthCheck", "/corvane.EnvManager/HealthCheck?probe=1"}) {
    for (const std::string& body : {std::string(), std::string("\x0a\x03" "abc\x10\x07", 7)}) {
      Answer answer = call(path, body);
      ASSERT_TRUE(answer.status.ok()) << path << ": " << answer.status.error_message();
      EXPECT_EQ(answer.body, std::string("\x0a\x02OK", 4));
    }
  }
}

TEST_F(Dispatch, PathsThatNameNoMethodAreUnimplementedWithoutMessageAndStillLogged) {
  auto* log = corvane::log::capture();
  ASSERT_NE(log, nullptr);
  for (const std::string path : {"/corvane.EnvManager/healthcheck", "/corvane.EnvManager/HealthCheck/",
                                 "/corvane.EnvManager/Health", "/corvane.EnvManager/HealthCheck/x",
                                 "/other.Service/HealthCheck", "/corvane.EnvManager/"}) {
    log->clear();
    Answer answer = call(path, "");
    EXPECT_EQ(answer.status.error_code(), grpc::StatusCode::UNIMPLEMENTED) << path;
    EXPECT_EQ(answer.status.error_message(), "") << path;
    EXPECT_TRUE(log->contains("gRPC: Incoming request POST http://127.0.0.1:" + std::to_string(server_->port()) + path))
        << path;
  }
}

TEST_F(Dispatch, RequestsThatFailBeforeTheOperation) {
  Answer malformed = call("/corvane.EnvManager/StartPreview", std::string("\x0a\x01\xff", 3));
  EXPECT_EQ(malformed.status.error_code(), grpc::StatusCode::INTERNAL);
  EXPECT_EQ(malformed.status.error_message(),
            "failed to decode Protobuf message: StartPreviewRequest.project_id: "
            "invalid string value: data is not UTF-8 encoded");

  Answer bad_empty = call("/corvane.EnvManager/HealthCheck", std::string("\x00", 1));
  EXPECT_EQ(bad_empty.status.error_code(), grpc::StatusCode::INTERNAL);
  EXPECT_EQ(bad_empty.status.error_message(), "failed to decode Protobuf message: invalid tag value: 0");

  // An undeclared field padded to the limit exactly is still decoded.
  std::string at_limit = "\xa2\x06";  // tag 100, length-delimited
  const size_t payload = corvane::grpc_server::REQUEST_SIZE_LIMIT - at_limit.size() - 4;
  at_limit += static_cast<char>(0x80 | (payload & 0x7f));
  at_limit += static_cast<char>(0x80 | ((payload >> 7) & 0x7f));
  at_limit += static_cast<char>(0x80 | ((payload >> 14) & 0x7f));
  at_limit += static_cast<char>(payload >> 21);
  at_limit.append(payload, 'x');
  ASSERT_EQ(at_limit.size(), corvane::grpc_server::REQUEST_SIZE_LIMIT);
  EXPECT_TRUE(call("/corvane.EnvManager/HealthCheck", at_limit).status.ok());

  Answer oversized = call("/corvane.EnvManager/StopPreview", std::string(corvane::grpc_server::REQUEST_SIZE_LIMIT + 1, 'x'));
  EXPECT_EQ(oversized.status.error_code(), grpc::StatusCode::OUT_OF_RANGE);
  EXPECT_EQ(oversized.status.error_message(),
            "Error, decoded message length too large: found 4194305 bytes, the limit is: 4194304 bytes");
}

TEST_F(Dispatch, ARequestWhoseKeysAndLengthsAreWrittenLongerThanNeededReachesItsOperation) {
  // 0a (field 1, length-delimited) and the length 2, each padded with
  // continuation bytes to `width` bytes.
  const auto padded = [](uint64_t value, int width) {
    std::string out;
    for (int i = 0; i < width; ++i, value >>= 7) out += static_cast<char>((value & 0x7f) | (i + 1 < width ? 0x80 : 0));
    return out;
  };
  for (const auto& [key_width, length_width] : {std::pair{6, 1}, std::pair{1, 6}, std::pair{10, 10}}) {
    const std::string bytes = padded(0x0a, key_width) + padded(2, length_width) + "p7";
    Answer answer = call("/corvane.EnvManager/StopPreview", bytes);
    EXPECT_EQ(answer.status.error_code(), grpc::StatusCode::NOT_FOUND) << key_width << " " << length_width;
    EXPECT_EQ(answer.status.error_message(), "p7") << key_width << " " << length_width;
  }
}

TEST_F(Dispatch, StatusMessagesReachTheCallerAsTheOperationWroteThem) {
  for (const std::string& text : std::vector<std::string>{"Environment '\xc3\xa9t\xc3\xa9' not found", "100% done",
                                                          "two\nlines", "\xe2\x82\xac and %41",
                                                          std::string(5000, 'n')}) {
    corvane::StopPreviewRequest request;
    request.set_project_id(text);
    Answer answer = call("/corvane.EnvManager/StopPreview", request.SerializeAsString());
    EXPECT_EQ(answer.status.error_code(), grpc::StatusCode::NOT_FOUND) << text;
    EXPECT_EQ(answer.status.error_message(), text);
  }
}

TEST_F(Dispatch, AnswersLargerThanEveryWindowArriveWhole) {
  grpc::ChannelArguments unlimited;
  unlimited.SetMaxReceiveMessageSize(-1);
  auto channel = grpc::CreateCustomChannel("127.0.0.1:" + std::to_string(server_->port()),
                                           grpc::InsecureChannelCredentials(), unlimited);
  for (const size_t size : {size_t{0}, size_t{70'000}, size_t{20'000'000}}) {
    corvane::ListDependenciesArg request;
    request.set_env_name(std::to_string(size));
    Answer answer = corvane::testing::unary_call(channel, "/corvane.EnvManager/ListDependencies", request.SerializeAsString());
    ASSERT_TRUE(answer.status.ok()) << size << ": " << answer.status.error_message();
    corvane::ListDependenciesResponse response;
    ASSERT_TRUE(response.ParseFromString(answer.body)) << size;
    EXPECT_EQ(response.dependencies(), std::string(size, 'd'));
  }
  // Several at once share the connection's window.
  corvane::ListDependenciesArg request;
  request.set_env_name("20000000");
  std::vector<std::future<Answer>> together;
  for (int i = 0; i < 3; ++i) {
    together.push_back(std::async(std::launch::async, [&] {
      return corvane::testing::unary_call(channel, "/corvane.EnvManager/ListDependencies", request.SerializeAsString());
    }));
  }
  for (auto& answer : together) {
    const Answer got = answer.get();
    EXPECT_TRUE(got.status.ok()) << got.status.error_message();
    EXPECT_EQ(got.body.size(), 20'000'005u);  // the field's tag and length, then its bytes
  }
}

TEST(GrpcServerStart, ABusyAddressIsATransportError) {
  auto first = corvane::grpc_server::GrpcServer::start("127.0.0.1:0", std::make_shared<corvane::testing::NamingEnvManager>());
  ASSERT_TRUE(first);
  auto second = corvane::grpc_server::GrpcServer::start("127.0.0.1:" + std::to_string(first.value()->port()),
                                                   std::make_shared<corvane::testing::NamingEnvManager>());
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "transport error: Address already in use (os error 98)");
}

}  // namespace
