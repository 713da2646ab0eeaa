// A program of another user of the machine reaches the API's loopback port
// like any other; it is closed at once, unanswered, while the user's own
// programs are served.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "common/other_user.hpp"
#include "http/router.hpp"
#include "http/routes.hpp"
#include "support/fake_keychain.hpp"
#include "support/http_test_server.hpp"
#include "util/logging.hpp"

namespace corvane::http_server {
namespace {

using namespace std::chrono_literals;

TEST(HttpOtherUsersTest, AnotherUsersRequestForTheTokenIsClosedUnansweredTheUsersOwnIsAnswered) {
  std::string why_not;
  const auto other = testing::OtherUser::make(why_not);
  if (!other) GTEST_SKIP() << why_not;
  auto* log = log::capture();
  ASSERT_NE(log, nullptr);
  testing::FaultyKeychain keychain;
  keychain.items["svc/refresh_token"] = "the-refresh-token";
  RouterSettings settings;
  settings.token_store = auth::TokenStore(keychain, "svc", auth::Pauses{0ms, 0ms});
  testing::TestHttpServer server{http_router(nullptr, settings)};
  const std::string request = "GET /auth/refresh-token HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";

  const int theirs = testing::connect_as(other->uid(), other->gid(), "127.0.0.1", server.port());
  ASSERT_GE(theirs, 0);
  const auto refused = testing::exchange(theirs, request, 2s);
  EXPECT_TRUE(refused.closed);
  EXPECT_EQ(refused.received, "");
  EXPECT_TRUE(log->contains("Refused a connection to the HTTP server from 127.0.0.1:"));
  EXPECT_TRUE(log->contains("its socket belongs to user " + std::to_string(other->uid())));
  EXPECT_EQ(keychain.gets, 0);

  const int ours = testing::connect_as(::geteuid(), ::getegid(), "127.0.0.1", server.port());
  ASSERT_GE(ours, 0);
  const auto answered = testing::exchange(ours, request, 5s);
  EXPECT_TRUE(answered.received.starts_with("HTTP/1.1 200 ")) << answered.received;
  EXPECT_TRUE(answered.received.ends_with(R"({"status":"success","token":"the-refresh-token"})")) << answered.received;
}

}  // namespace
}  // namespace corvane::http_server
