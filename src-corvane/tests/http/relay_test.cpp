// The identity-provider relay through POST /auth/keycloak-proxy against a
// loopback fake identity server (and a fake proxy).

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

#include "http/router.hpp"
#include "http/routes.hpp"
#include "http/server.hpp"
#include "support/fake_keychain.hpp"
#include "support/http_test_server.hpp"
#include "support/loopback_http.hpp"

namespace corvane::http_server {
namespace {

using testing::FakeHttpServer;
using testing::RecordedRequest;

class RelayTest : public ::testing::Test {
 protected:
  RelayTest() {
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                             "no_proxy", "NO_PROXY"}) {
      ::unsetenv(name);
    }
  }

  // Relays `params` to `url` through the backend; the answer's status and body.
  std::pair<int, std::string> relay(const std::string& url, const nlohmann::json& params) {
    const nlohmann::json body = {{"url", url}, {"params", params}};
    const auto answer = testing::send_request(backend.port(), "POST", "/auth/keycloak-proxy",
                                              {{"Content-Type", "application/json"}}, body.dump());
    return {answer.status, answer.body};
  }

  // The identity server: /hop/<n> redirects to /hop/<n-1>; /status/<code>
  // answers that status with the body given as the query; /deep/<n> answers
  // n nested arrays; anything else answers the JSON object
  // {"z":1,"a":{"d":2,"b":3}} with reversed keys.
  static std::string identity_server(const RecordedRequest& request) {
    const std::string& target = request.target;
    if (target.starts_with("/hop/")) {
      const int left = std::stoi(target.substr(5));
      if (left == 0) return FakeHttpServer::reply(200, R"({"hops":"done"})");
      return FakeHttpServer::reply(307, "", "", {{"Location", "/hop/" + std::to_string(left - 1)}});
    }
    if (target.starts_with("/status/")) {
      const auto query = target.find('?');
      const int status = std::stoi(target.substr(8, query - 8));
      const std::string body = query == std::string::npos ? "" : target.substr(query + 1);
      return FakeHttpServer::reply(status, body == "html" ? "<html><body>Bad gateway</body></html>" : body,
                                   body == "html" ? "text/html" : "application/json");
    }
    // /raw/<name>: answers that hold one JSON value and something else.
    static const std::map<std::string, std::string, std::less<>> raw = {
        {"/raw/nul", std::string(R"({"a":1})") + '\0' + "<html></html>"},
        {"/raw/bom", "\xEF\xBB\xBF{\"a\":1}"},
        {"/raw/overflow", R"({"a":1e400})"},
        {"/raw/spaced", "\r\n {\"a\":1} \n\t"},
    };
    if (const auto it = raw.find(target); it != raw.end()) return FakeHttpServer::reply(200, it->second);
    if (target.starts_with("/size/")) {  // /size/<n>: a JSON string of n bytes
      return FakeHttpServer::reply(200, '"' + std::string(std::stoul(target.substr(6)) - 2, 'a') + '"');
    }
    if (target.starts_with("/deep/")) {  // /deep/<n>: n nested arrays
      const size_t levels = std::stoul(target.substr(6));
      return FakeHttpServer::reply(200, std::string(levels, '[') + std::string(levels, ']'));
    }
    return FakeHttpServer::reply(200, "{ \"z\" : 1, \"a\" : {\"d\": 2, \"b\": 3} }");
  }

  FakeHttpServer idp{identity_server};
  testing::FaultyKeychain keychain;
  testing::TestHttpServer backend{http_router(nullptr, [this] {
    RouterSettings s;
    s.token_store = auth::TokenStore(keychain, "svc");
    return s;
  }())};
};

TEST_F(RelayTest, PostsStringParamsAsAFormAndReordersTheAnswer) {
  const auto [status, body] = relay(idp.url("/token"), {{"scope", "openid profile"}, {"client_id", "studio"}});
  EXPECT_EQ(status, 200);
  EXPECT_EQ(body, R"({"data":{"a":{"b":3,"d":2},"z":1}})");
  const auto requests = idp.requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& sent = requests[0];
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.target, "/token");
  EXPECT_TRUE(sent.body == "client_id=studio&scope=openid+profile" || sent.body == "scope=openid+profile&client_id=studio")
      << sent.body;
  EXPECT_EQ(sent.header("content-type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(sent.header("accept"), "*/*");
  EXPECT_EQ(sent.header("user-agent"), std::nullopt);
  EXPECT_EQ(sent.header("expect"), std::nullopt);
}

TEST_F(RelayTest, FormKeepsOnlyStringMembersEncoded) {
  const struct {
    nlohmann::json params;
    std::string body;
  } cases[] = {
      {{{"n", 1}, {"b", true}, {"z", nullptr}, {"arr", {1}}, {"o", nlohmann::json::object()}, {"s", "x y&=\xC3\xA9+~*"}},
       "s=x+y%26%3D%C3%A9%2B%7E*"},
      {nlohmann::json::object(), ""},
      {{{"grant_type", "urn:ietf:params:oauth:grant-type:device_code"}},
       "grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Adevice_code"},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(relay(idp.url("/token"), cases[i].params).first, 200);
    const auto requests = idp.requests();
    ASSERT_EQ(requests.size(), i + 1);
    EXPECT_EQ(requests.back().method, "POST");
    EXPECT_EQ(requests.back().body, cases[i].body);
  }
}

TEST_F(RelayTest, AnswersOfTheIdentityServerWhateverTheirStatus) {
  const struct {
    std::string path;
    std::string data;
  } cases[] = {
      {"/status/400?{\"error\":\"authorization_pending\"}", R"({"error":"authorization_pending"})"},
      {"/status/502", R"({"error":"Failed to parse response","status_code":502})"},
      {"/status/200?html", R"({"error":"Failed to parse response","status_code":200})"},
      {"/status/200?[1]x", R"({"error":"Failed to parse response","status_code":200})"},
      {"/status/500?\"text\"", R"("text")"},
      {"/hop/10", R"({"hops":"done"})"},
      {"/raw/nul", R"({"error":"Failed to parse response","status_code":200})"},
      {"/raw/bom", R"({"error":"Failed to parse response","status_code":200})"},
      {"/raw/overflow", R"({"error":"Failed to parse response","status_code":200})"},
      {"/raw/spaced", R"({"a":1})"},
      {"/deep/128", std::string(128, '[') + std::string(128, ']')},
      // Writing a million levels back would overflow the stack.
      {"/deep/1000000", R"({"error":"Failed to parse response","status_code":200})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto [status, body] = relay(idp.url(c.path), nlohmann::json::object());
    EXPECT_EQ(status, 200);
    EXPECT_EQ(body, R"({"data":)" + c.data + "}");
  }
}

// However long the identity server's answer, the relay keeps at most its
// limit of it.
TEST_F(RelayTest, AnswersLongerThanTheLimitAreUnreadable) {
  const size_t limit = auth::RelaySettings{}.max_answer_bytes;
  for (const size_t bytes : {limit, limit + 1, 2 * limit}) {
    SCOPED_TRACE(bytes);
    const auto [status, body] = relay(idp.url("/size/" + std::to_string(bytes)), nlohmann::json::object());
    EXPECT_EQ(status, 200);
    if (bytes <= limit) {
      EXPECT_EQ(body.size(), std::string(R"({"data":})").size() + bytes);
      EXPECT_TRUE(body.starts_with(R"({"data":"aaa)"));
    } else {
      EXPECT_EQ(body, R"({"data":{"error":"Failed to parse response","status_code":200}})");
    }
  }
}

TEST_F(RelayTest, FailuresAnswer500WithTheirKind) {
  const struct {
    std::string url;
    nlohmann::json params;
    std::string error_prefix;
  } cases[] = {
      {idp.url("/token"), nlohmann::json::array(), "Serialization error: Params must be an object"},
      {idp.url("/token"), "text", "Serialization error: Params must be an object"},
      {idp.url("/token"), nullptr, "Serialization error: Params must be an object"},
      {idp.url("/hop/11"), nlohmann::json::object(), "Network error: Request failed: "},
      {"not a url", nlohmann::json::object(), "Network error: Request failed: "},
      {"ftp://127.0.0.1/file", nlohmann::json::object(), "Network error: Request failed: "},
      {"http://127.0.0.1:1/closed", nlohmann::json::object(), "Network error: Request failed: "},
      // Cut at its NUL, the URL would name the identity server's /token.
      {idp.url("/token") + std::string(1, '\0') + ".evil.example/", {{"device_code", "d"}},
       "Network error: Request failed: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url + " " + c.params.dump());
    const auto [status, body] = relay(c.url, c.params);
    EXPECT_EQ(status, 500);
    const auto error = nlohmann::json::parse(body).at("error").get<std::string>();
    EXPECT_TRUE(error.starts_with(c.error_prefix)) << error;
  }
  // Only the redirect chain reached the identity server: the first request
  // and ten redirects followed; the eleventh is refused.
  EXPECT_EQ(idp.requests().size(), 11u);
}

TEST_F(RelayTest, UserInfoOfTheUrlBecomesBasicAuthorization) {
  const std::string url = "http://studio:p%40ss@127.0.0.1:" + std::to_string(idp.port()) + "/token";
  EXPECT_EQ(relay(url, nlohmann::json::object()).first, 200);
  ASSERT_EQ(idp.requests().size(), 1u);
  EXPECT_EQ(idp.requests()[0].header("authorization"), "Basic c3R1ZGlvOnBAc3M=");  // studio:p@ss
}

TEST_F(RelayTest, ProxyComesFromTheEnvironmentInEitherCase) {
  for (const char* variable : {"HTTP_PROXY", "http_proxy", "ALL_PROXY"}) {
    SCOPED_TRACE(variable);
    FakeHttpServer proxy([](const RecordedRequest&) { return FakeHttpServer::reply(200, R"({"via":"proxy"})"); });
    ::setenv(variable, proxy.url("").c_str(), 1);
    const auto [status, body] = relay("http://identity.velmora.invalid/token", {{"a", "b"}});
    ::unsetenv(variable);
    EXPECT_EQ(status, 200);
    EXPECT_EQ(body, R"({"data":{"via":"proxy"}})");
    ASSERT_EQ(proxy.requests().size(), 1u);
    EXPECT_EQ(proxy.requests()[0].target, "http://identity.velmora.invalid/token");
    EXPECT_EQ(proxy.requests()[0].body, "a=b");
  }

  FakeHttpServer proxy([](const RecordedRequest&) { return FakeHttpServer::reply(200, R"({"via":"proxy"})"); });
  ::setenv("HTTP_PROXY", proxy.url("").c_str(), 1);
  ::setenv("NO_PROXY", "127.0.0.1", 1);
  EXPECT_EQ(relay(idp.url("/token"), nlohmann::json::object()).second, R"({"data":{"a":{"b":3,"d":2},"z":1}})");
  EXPECT_TRUE(proxy.requests().empty());
}

}  // namespace
}  // namespace corvane::http_server
