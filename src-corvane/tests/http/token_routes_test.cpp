// The token routes through the real Secret Service (a private
// gnome-keyring-daemon started by the test runner), under a service name of
// this test process's own.

#include <gtest/gtest.h>
#include <unistd.h>

#include "http/router.hpp"
#include "http/routes.hpp"
#include "http/server.hpp"
#include "support/http_test_server.hpp"
#include "support/loopback_http.hpp"
#include "support/secret_service.hpp"

namespace corvane::http_server {
namespace {

using testing::send_request;

class TokenRoutesTest : public ::testing::Test {
 protected:
  void SetUp() override { VELMORA_REQUIRE_SECRET_SERVICE(); }
  // Runs after each test whatever its outcome and ignores both results; without it a token left by
  // a failing test would still sit under the shared service name when the next test starts.
  void TearDown() override {
    (void)store.delete_access_token();
    (void)store.delete_refresh_token();
  }

  // Sends every request with a JSON content type and the app origin, then checks two headers on
  // the answer. A 4xx other than 404 must come back as plain text, and anything else as JSON. So a
  // 422 for a bad body is text, while a 404, a 200 or the 500 for a missing token is JSON. The
  // origin must be echoed back for CORS.
  std::pair<int, std::string> call(const std::string& method, const std::string& path, const std::string& body = "") {
    const auto answer = send_request(server.port(), method, path,
                                     {{"Content-Type", "application/json"}, {"Origin", "app://localhost"}}, body);
    const bool rejected_body = answer.status >= 400 && answer.status < 500 && answer.status != 404;
    EXPECT_EQ(answer.header("content-type"), rejected_body ? "text/plain; charset=utf-8" : "application/json")
        << method << " " << path;
    EXPECT_EQ(answer.header("access-control-allow-origin"), "app://localhost");
    return {answer.status, answer.body};
  }

  // Declared before server on purpose: members initialise in declaration order, so the store
  // exists when the router lambda below copies it. The service name carries the process id, so
  // every test in this process shares one name, while two test processes running at once use
  // different Secret Service items.
  const auth::TokenStore store{auth::secret_service(),
                               "com.velmora.studio.test.routes." + std::to_string(::getpid()),
                               auth::Pauses{std::chrono::milliseconds(0), std::chrono::milliseconds(1)}};
  // The lambda runs at once and hands the router settings holding a copy of the fixture's store;
  // the router's first argument is null here.
  testing::TestHttpServer server{http_router(nullptr, [this] {
    RouterSettings s;
    s.token_store = store;
    return s;
  }())};
};

using Answer = std::pair<int, std::string>;

// The same sequence runs for both routes, and only the path and the message texts differ.
TEST_F(TokenRoutesTest, StoreReadDeleteBothTokens) {
  const struct {
    std::string path, stored, deleted, nothing, missing;
  } tokens[] = {
      {"/auth/access-token", "Access token stored successfully", "Access token deleted successfully",
       "No access token to delete", "No access token found"},
      {"/auth/refresh-token", "Refresh token stored successfully", "Refresh token deleted successfully",
       "No refresh token to delete", "No refresh token found"},
  };
  for (const auto& t : tokens) {
    SCOPED_TRACE(t.path);
    // Reading a token that was never stored is a server error with a JSON body, not a 404.
    const Answer missing{500, R"({"error":"Keyring error: )" + t.missing + R"("})"};
    EXPECT_EQ(call("GET", t.path), missing);
    // Deleting when nothing is stored still succeeds, with its own message.
    EXPECT_EQ(call("DELETE", t.path), Answer(200, R"({"status":"success","message":")" + t.nothing + R"("})"));

    const Answer stored{200, R"({"status":"success","message":")" + t.stored + R"("})"};
    EXPECT_EQ(call("POST", t.path, R"({"token":"first","expires_in":300})"), stored);
    EXPECT_EQ(call("GET", t.path), Answer(200, R"({"status":"success","token":"first"})"));
    // A second store replaces the first.
    EXPECT_EQ(call("POST", t.path, R"({"token":"eyJ\u00e9 \"q\"\n"})"), stored);
    // The stored token is decoded from the request JSON: é, a space, "q" in quotes and a newline.
    // The reply encodes it again, escaping the quotes and the newline but writing é as raw UTF-8.
    EXPECT_EQ(call("GET", t.path), Answer(200, R"({"status":"success","token":"eyJé \"q\"\n"})"));
    // Rejected bodies leave the stored token alone.
    EXPECT_EQ(call("POST", t.path, R"({"token":7})").first, 422);
    // A number as the token and a misspelt field are both well-formed JSON of the wrong shape, so
    // they get 422, while text that is not JSON at all gets 400.
    EXPECT_EQ(call("POST", t.path, R"({"tok":"x"})").first, 422);
    EXPECT_EQ(call("POST", t.path, "not json").first, 400);
    EXPECT_EQ(call("GET", t.path).second, R"({"status":"success","token":"eyJé \"q\"\n"})");

    EXPECT_EQ(call("DELETE", t.path), Answer(200, R"({"status":"success","message":")" + t.deleted + R"("})"));
    // A second delete finds nothing and reports that, not an error.
    EXPECT_EQ(call("DELETE", t.path), Answer(200, R"({"status":"success","message":")" + t.nothing + R"("})"));
    EXPECT_EQ(call("GET", t.path), missing);
  }
}

// Deleting the access token must not touch the refresh token stored beside it.
TEST_F(TokenRoutesTest, TheTwoTokensAreSeparateItems) {
  EXPECT_EQ(call("POST", "/auth/access-token", R"({"token":"access"})").first, 200);
  EXPECT_EQ(call("POST", "/auth/refresh-token", R"({"token":"refresh"})").first, 200);
  EXPECT_EQ(call("DELETE", "/auth/access-token").first, 200);
  EXPECT_EQ(call("GET", "/auth/refresh-token").second, R"({"status":"success","token":"refresh"})");
  EXPECT_EQ(call("GET", "/auth/access-token").first, 500);
  // Sent straight through send_request without the origin header, so the header checks in call do
  // not apply; HEAD answers the GET status with an empty body.
  const auto head = send_request(server.port(), "HEAD", "/auth/refresh-token");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.body, "");
}

}  // namespace
}  // namespace corvane::http_server
