// A program of another user of the machine reaches the service's loopback
// port like any other; its connection is closed at once, so its calls fail
// without reaching a method, while the user's own programs are served.

#include <grpcpp/create_channel_posix.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>

#include "common/other_user.hpp"
#include "grpc/server.hpp"
#include "support/grpc_calls.hpp"
#include "support/naming_env_manager.hpp"
#include "util/logging.hpp"

namespace corvane::grpc_server {
namespace {

using namespace std::chrono_literals;

constexpr char kGetAccessToken[] = "/corvane.EnvManager/GetAccessToken";

class TokenEnvManager final : public testing::NamingEnvManager {
 public:
  StatusOr<GetTokenResponse> get_access_token(const Empty&) const override {
    ++reads;
    GetTokenResponse response;
    response.set_token("the-access-token");
    return response;
  }
  mutable std::atomic<int> reads{0};
};

TEST(GrpcOtherUsersTest, AnotherUsersGetAccessTokenFailsUnansweredTheUsersOwnIsAnswered) {
  std::string why_not;
  const auto other = testing::OtherUser::make(why_not);
  if (!other) GTEST_SKIP() << why_not;
  auto* log = log::capture();
  ASSERT_NE(log, nullptr);
  const auto manager = std::make_shared<TokenEnvManager>();
  auto server = GrpcServer::start("127.0.0.1:0", manager);
  ASSERT_TRUE(server) << server.error();
  const uint16_t port = (*server)->port();

  const auto call_as = [&](uid_t uid, gid_t gid) {
    const int fd = testing::connect_as(uid, gid, "127.0.0.1", port);
    EXPECT_GE(fd, 0);
    // The channel takes the socket over: it never makes one of its own.
    return testing::unary_call(grpc::CreateInsecureChannelFromFd("127.0.0.1:" + std::to_string(port), fd),
                               kGetAccessToken, "", 5s);
  };

  // The server says nothing before it closes (not even its SETTINGS).
  const int silent = testing::connect_as(other->uid(), other->gid(), "127.0.0.1", port);
  ASSERT_GE(silent, 0);
  const auto refused = testing::exchange(silent, "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n", 2s);
  EXPECT_TRUE(refused.closed);
  EXPECT_EQ(refused.received, "");

  const auto theirs = call_as(other->uid(), other->gid());
  EXPECT_EQ(theirs.status.error_code(), grpc::StatusCode::UNAVAILABLE) << theirs.status.error_message();
  EXPECT_EQ(manager->reads, 0);
  EXPECT_TRUE(log->contains("Refused a connection to the gRPC server from 127.0.0.1:"));
  EXPECT_TRUE(log->contains("its socket belongs to user " + std::to_string(other->uid())));

  const auto ours = call_as(::geteuid(), ::getegid());
  ASSERT_TRUE(ours.status.ok()) << ours.status.error_message();
  GetTokenResponse answer;
  ASSERT_TRUE(answer.ParseFromString(ours.body));
  EXPECT_EQ(answer.token(), "the-access-token");
  EXPECT_EQ(manager->reads, 1);
}

}  // namespace
}  // namespace corvane::grpc_server
