// The router over loopback HTTP: routes, HEAD, fallbacks, CORS, the JSON body
// rules and the loopback Host guard, as a table of requests and answers.

#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <ctime>
#include <future>

#include "http/router.hpp"
#include "http/routes.hpp"
#include "http/server.hpp"
#include "support/fake_keychain.hpp"
#include "support/http_test_server.hpp"
#include "support/loopback_http.hpp"

namespace corvane::http_server {
namespace {

using testing::FaultyKeychain;
using testing::HttpAnswer;
using testing::send_raw;
using testing::send_request;
using Fields = std::vector<std::pair<std::string, std::string>>;

constexpr const char* kVary = "origin, access-control-request-method, access-control-request-headers";
constexpr const char* kShape = "Failed to deserialize the JSON body into the target type: ";
const Fields kJson = {{"Content-Type", "application/json"}};

class RouterTest : public ::testing::Test {
 protected:
  RouterSettings settings() {
    RouterSettings s;
    s.allowed_origins = {"app://localhost", "http://localhost:1420"};
    s.token_store = auth::TokenStore(keychain, "svc", auth::Pauses{std::chrono::milliseconds(0), {}});
    return s;
  }
  FaultyKeychain keychain;
  testing::TestHttpServer server{http_router(nullptr, settings())};
};

std::string padded_token_body(size_t total) {
  const std::string frame = R"({"token":""})";
  return R"({"token":")" + std::string(total - frame.size(), 'x') + R"("})";
}

// `head` (an open object and a member name) followed by `levels` nested arrays.
std::string nested_body(const std::string& head, size_t levels) {
  return head + std::string(levels, '[') + std::string(levels, ']') + "}";
}

TEST_F(RouterTest, AnswersByTable) {
  const std::string health(kHealthBody);
  const struct Case {
    std::string method, target;
    Fields headers;
    std::string body;
    int status;
    Fields expected_headers;  // each must be present with this value
    std::vector<std::string> absent_headers;
    std::optional<std::string> expected_body;  // nullopt: not checked
  } cases[] = {
      {"GET", "/health", {}, "", 200, {{"content-type", "application/json"}}, {"access-control-allow-origin"}, health},
      {"GET", "/health?probe=1", {}, "", 200, {{"content-type", "application/json"}}, {}, health},
      {"HEAD", "/health", {}, "", 200, {{"content-type", "application/json"}, {"content-length", "40"}}, {}, ""},
      {"POST", "/health", {}, "", 405, {{"allow", "GET,HEAD"}}, {}, ""},
      {"PUT", "/auth/access-token", {}, "", 405, {{"allow", "POST,GET,HEAD,DELETE"}}, {}, ""},
      {"PATCH", "/auth/refresh-token", {}, "", 405, {{"allow", "POST,GET,HEAD,DELETE"}}, {}, ""},
      {"GET", "/auth/keycloak-proxy", {}, "", 405, {{"allow", "POST"}}, {}, ""},
      {"HEAD", "/auth/keycloak-proxy", {}, "", 405, {{"allow", "POST"}}, {}, ""},
      {"GET", "/", {}, "", 404, {}, {"allow"}, ""},
      {"GET", "/health/", {}, "", 404, {}, {}, ""},
      {"GET", "/API/projects", {}, "", 404, {}, {}, ""},
      {"DELETE", "/nowhere", {}, "", 404, {}, {}, ""},
      // A target in absolute form: its path is matched, its authority is
      // the request's host whatever the Host field says.
      {"GET", "http://127.0.0.1:9/health", {}, "", 200, {}, {}, health},
      {"GET", "HTTP://LocalHost/health?probe=1", {{"Host", "evil.example"}}, "", 200, {}, {}, health},
      {"OPTIONS", "http://127.0.0.1/auth/refresh-token", {}, "", 200, {{"allow", "POST,GET,HEAD,DELETE"}}, {}, ""},
      {"GET", "http://127.0.0.1:9", {}, "", 404, {}, {"allow"}, ""},
      {"GET", "http://127.0.0.1:9?health", {}, "", 404, {}, {}, ""},
      {"GET", "http://evil.example/health", {{"Host", "localhost"}}, "", 403, {}, {}, R"({"error":"Host not allowed"})"},
      {"GET", "http:///health", {}, "", 403, {}, {}, std::nullopt},
      // CORS.
      {"OPTIONS",
       "/auth/refresh-token",
       {{"Origin", "app://localhost"},
        {"Access-Control-Request-Method", "DELETE"},
        {"Access-Control-Request-Headers", "content-type,x-user-id"}},
       "",
       200,
       {{"access-control-allow-origin", "app://localhost"},
        {"access-control-allow-credentials", "true"},
        {"access-control-allow-methods", "DELETE"},
        {"access-control-allow-headers", "content-type,x-user-id"},
        {"vary", kVary},
        {"allow", "POST,GET,HEAD,DELETE"}},
       {"access-control-max-age", "access-control-allow-private-network", "access-control-expose-headers"},
       ""},
      {"OPTIONS", "/nowhere", {{"Origin", "http://localhost:1420"}, {"Access-Control-Request-Private-Network", "true"}},
       "", 200, {{"access-control-allow-origin", "http://localhost:1420"}, {"vary", kVary}},
       {"allow", "access-control-allow-methods", "access-control-allow-headers", "access-control-allow-private-network"},
       ""},
      {"GET", "/health", {{"Origin", "https://evil.example"}}, "", 200,
       {{"access-control-allow-credentials", "true"}, {"vary", kVary}}, {"access-control-allow-origin"}, health},
      {"GET", "/health", {{"Origin", "app://LOCALHOST"}}, "", 200, {}, {"access-control-allow-origin"}, health},
      {"GET", "/health", {}, "", 200, {{"access-control-allow-credentials", "true"}, {"vary", kVary}},
       {"access-control-allow-origin"}, health},
      {"GET", "/nowhere", {{"Origin", "app://localhost"}}, "", 404,
       {{"access-control-allow-origin", "app://localhost"}, {"access-control-allow-credentials", "true"}, {"vary", kVary}},
       {}, ""},
      {"PUT", "/health", {{"Origin", "app://localhost"}}, "", 405,
       {{"access-control-allow-origin", "app://localhost"}, {"allow", "GET,HEAD"}, {"vary", kVary}}, {}, ""},
      // JSON body rules.
      {"POST", "/auth/access-token", {{"Content-Type", "application/json; charset=utf-8"}}, R"({"token":"a"})", 200,
       {{"content-type", "application/json"}}, {}, R"({"status":"success","message":"Access token stored successfully"})"},
      {"POST", "/auth/access-token", {{"Content-Type", "Application/JSON"}}, R"({"token":"a"})", 200, {}, {}, std::nullopt},
      {"POST", "/auth/access-token", {{"Content-Type", "application/vnd.velmora+json"}}, R"({"token":"a"})", 200, {},
       {}, std::nullopt},
      {"POST", "/auth/access-token", {{"Content-Type", "text/plain"}}, R"({"token":"a"})", 415,
       {{"content-type", "text/plain; charset=utf-8"}, {"vary", kVary}}, {},
       "Expected request with `Content-Type: application/json`"},
      {"POST", "/auth/access-token", {}, R"({"token":"a"})", 415, {}, {},
       "Expected request with `Content-Type: application/json`"},
      {"POST", "/auth/access-token", {{"Content-Type", "application/jsonx"}}, R"({"token":"a"})", 415, {}, {}, std::nullopt},
      {"POST", "/auth/access-token", kJson, "{", 400, {{"content-type", "text/plain; charset=utf-8"}}, {},
       "Failed to parse the request body as JSON: parse error at line 1, column 2: syntax error while parsing object "
       "key - unexpected end of input; expected string literal"},
      {"POST", "/auth/access-token", kJson, R"({"token":"a"} x)", 400, {}, {}, std::nullopt},
      {"POST", "/auth/access-token", kJson, "[]", 422, {{"content-type", "text/plain; charset=utf-8"}}, {},
       std::string(kShape) + "invalid length 0, expected struct TokenRequest with 1 element"},
      {"POST", "/auth/access-token", kJson, "{}", 422, {}, {}, std::string(kShape) + "missing field `token`"},
      {"POST", "/auth/access-token", kJson, R"({"token":5})", 422, {}, {},
       std::string(kShape) + "token: invalid type: integer `5`, expected a string"},
      {"POST", "/auth/access-token", kJson, R"({"token":null})", 422, {}, {},
       std::string(kShape) + "token: invalid type: null, expected a string"},
      {"POST", "/auth/access-token", kJson, R"("tok")", 422, {}, {},
       std::string(kShape) + "invalid type: string \"tok\", expected struct TokenRequest"},
      {"POST", "/auth/access-token", kJson, R"({"token":"a","token":"b"})", 422, {}, {},
       std::string(kShape) + "duplicate field `token`"},
      {"POST", "/auth/access-token", kJson, R"({"token":"a","extra":{"token":1}})", 200, {}, {}, std::nullopt},
      {"POST", "/auth/refresh-token", kJson, R"(["r"])", 200, {}, {},
       R"({"status":"success","message":"Refresh token stored successfully"})"},
      {"POST", "/auth/keycloak-proxy", kJson, R"({"url":"http://127.0.0.1:9/"})", 422, {}, {},
       std::string(kShape) + "missing field `params`"},
      {"POST", "/auth/keycloak-proxy", kJson, R"(["http://127.0.0.1:9/"])", 422, {}, {},
       std::string(kShape) + "invalid length 1, expected struct KeycloakProxyRequest with 2 elements"},
      {"POST", "/auth/keycloak-proxy", kJson, R"({"url":7,"params":{}})", 422, {}, {},
       std::string(kShape) + "url: invalid type: integer `7`, expected a string"},
      // Nesting: 128 levels are read, one more is refused before any copy of
      // the value could run out of stack.
      {"POST", "/auth/access-token", kJson, nested_body(R"({"token":"a","extra":)", 127), 200, {}, {}, std::nullopt},
      {"POST", "/auth/access-token", kJson, nested_body("{\n" R"("token":"a","extra":)", 128), 400, {}, {},
       "Failed to parse the request body as JSON: parse error at line 2, column 148: nesting deeper than 128 levels"},
      {"POST", "/auth/keycloak-proxy", kJson, nested_body(R"({"url":"http://127.0.0.1:9/","params":)", 1000000), 400,
       {}, {},
       "Failed to parse the request body as JSON: parse error at line 1, column 166: nesting deeper than 128 levels"},
      {"POST", "/auth/access-token", kJson, padded_token_body(kBodyLimit), 200, {}, {}, std::nullopt},
      {"POST", "/auth/access-token", kJson, padded_token_body(kBodyLimit + 1), 413,
       {{"content-type", "text/plain; charset=utf-8"}, {"vary", kVary}}, {},
       "Failed to buffer the request body: length limit exceeded"},
      // The loopback Host guard.
      {"GET", "/health", {{"Host", "localhost:8080"}}, "", 200, {}, {}, health},
      {"GET", "/health", {{"Host", "LocalHost"}}, "", 200, {}, {}, health},
      {"GET", "/health", {{"Host", "[::1]:1"}}, "", 200, {}, {}, health},
      {"GET", "/health", {{"Host", "127.0.0.1"}}, "", 200, {}, {}, health},
      {"GET", "/health", {{"Host", "evil.example"}}, "", 403, {{"content-type", "application/json"}}, {},
       R"({"error":"Host not allowed"})"},
      {"GET", "/auth/access-token", {{"Host", "evil.example:8080"}, {"Origin", "app://localhost"}}, "", 403, {},
       {"access-control-allow-origin"}, R"({"error":"Host not allowed"})"},
      {"OPTIONS", "/health", {{"Host", "localhost.evil.example"}}, "", 403, {}, {}, R"({"error":"Host not allowed"})"},
      {"GET", "/health", {{"Host", "127.0.0.2"}}, "", 403, {}, {}, std::nullopt},
      {"GET", "/health", {{"Host", "localhost:80x"}}, "", 403, {}, {}, std::nullopt},
      {"GET", "/health", {{"Host", "[::1]x"}}, "", 403, {}, {}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target + " " + c.body.substr(0, 60));
    const HttpAnswer answer = send_request(server.port(), c.method, c.target, c.headers, c.body);
    EXPECT_EQ(answer.status, c.status);
    for (const auto& [name, value] : c.expected_headers) EXPECT_EQ(answer.header(name), value) << name;
    for (const auto& name : c.absent_headers) EXPECT_EQ(answer.header(name), std::nullopt) << name;
    if (c.expected_body) {
      EXPECT_EQ(answer.body, *c.expected_body);
    }
  }
}

// Only one JSON value with whitespace around it is a body: the JSON
// library on its own skips a byte-order mark, ends the text at a NUL and
// throws another kind of error for a number out of range. A refused body
// is a 400 like any other, and the connection goes on.
TEST_F(RouterTest, BodiesAreExactlyOneJsonValue) {
  using namespace std::string_literals;
  const std::string syntax = "Failed to parse the request body as JSON: ";
  const std::string proxy_head = R"({"url":"http://127.0.0.1:9/","params":{"n":)";
  const struct Case {
    std::string target;
    std::string body;
    int status;
    std::string answer;  // the whole 400 text, or the start of it when `prefix_only`
    bool prefix_only = false;
  } cases[] = {
      {"/auth/access-token", "\xEF\xBB\xBF" R"({"token":"bom"})", 400,
       syntax + "parse error at line 1, column 1: syntax error while parsing value - unexpected byte order mark; "
                "expected '[', '{', or a literal"},
      {"/auth/refresh-token", R"({"token":"nul"})" "\0<garbage>"s, 400,
       syntax + "parse error at line 1, column 16: syntax error while parsing value - unexpected NUL byte; expected "
                "end of input"},
      {"/auth/access-token", "{\"token\":\"nul\"}\n \0"s, 400,
       syntax + "parse error at line 2, column 2: syntax error while parsing value - unexpected NUL byte; expected "
                "end of input"},
      {"/auth/access-token", "\0"s, 400, syntax + "parse error at line 1, column 1: ", true},
      {"/auth/access-token", R"({"token":"a","n":1e400})", 400,
       syntax + "parse error at line 1, column 22: number overflow parsing '1e400'"},
      {"/auth/keycloak-proxy", proxy_head + "\n-1e400}}", 400,
       syntax + "parse error at line 2, column 6: number overflow parsing '-1e400'"},
      {"/api/teams/select", R"({"user_id":"u","team_id":null,"n":)" + std::string(2'000'000, '7') + "}", 400,
       syntax + "parse error at line 1, column 2000034: number overflow parsing '777", true},
      // Read as they should be.
      {"/auth/access-token", " \t\r\n" R"({"token":"spaced"})" "\r\n\t ", 200, ""},
      {"/auth/access-token", R"({"token":"a\u0000b","n":1e308,"m":)" + std::string(300, '9') + "}", 200, ""},
  };
  const std::string health = "GET /health HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target + " " + c.body.substr(0, 40));
    const int sets = keychain.sets;
    const std::string raw = "POST " + c.target +
                            " HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/json\r\nContent-Length: " +
                            std::to_string(c.body.size()) + "\r\n\r\n" + c.body + health;
    const auto answers = testing::send_pipelined(server.port(), raw, 2);
    EXPECT_EQ(answers[0].status, c.status);
    if (c.status == 400) {
      EXPECT_EQ(answers[0].header("content-type"), "text/plain; charset=utf-8");
      if (c.prefix_only) {
        EXPECT_TRUE(answers[0].body.starts_with(c.answer)) << answers[0].body.substr(0, 200);
      } else {
        EXPECT_EQ(answers[0].body, c.answer);
      }
      EXPECT_EQ(keychain.sets, sets);
    }
    EXPECT_EQ(answers[1].status, 200);
    EXPECT_EQ(answers[1].body, kHealthBody);
  }
  EXPECT_EQ(keychain.item("svc/access_token"), "a\0b"s);
}

TEST_F(RouterTest, BodyOfManyMembersIsReadInLinearTime) {
  std::string body = "{";
  for (int i = 0; body.size() < kBodyLimit - 100; ++i) body += "\"k" + std::to_string(i) + "\":0,";
  body += R"("token":"a"})";
  // The server runs in this process, so its work shows in the process's CPU
  // time, which other load on the machine does not stretch as it does the
  // wall clock.
  const std::clock_t start = std::clock();
  EXPECT_EQ(send_request(server.port(), "POST", "/auth/access-token", kJson, body).status, 200);
  // About 170,000 members: a pairwise duplicate check takes half a minute.
  EXPECT_LT(static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC, 5.0);
}

TEST_F(RouterTest, RefusedRequestsRunNoHandler) {
  const Fields rebound = {{"Host", "evil.example"}, {"Content-Type", "application/json"}};
  EXPECT_EQ(send_request(server.port(), "POST", "/auth/access-token", rebound, R"({"token":"a"})").status, 403);
  EXPECT_EQ(send_request(server.port(), "DELETE", "/auth/refresh-token", {{"Host", "evil.example"}}).status, 403);
  // Which of two Hosts counts is ambiguous, whatever they name.
  for (const auto& second : {"evil.example", "127.0.0.1"}) {
    const Fields twice = {{"Host", "127.0.0.1"}, {"Host", second}, {"Content-Type", "application/json"}};
    const HttpAnswer answer = send_request(server.port(), "POST", "/auth/access-token", twice, R"({"token":"a"})");
    EXPECT_EQ(answer.status, 400) << second;
    EXPECT_EQ(answer.body, "Malformed request: more than one Host header");
  }
  EXPECT_EQ(send_request(server.port(), "POST", "/auth/access-token", kJson, R"({"token":1})").status, 422);
  EXPECT_EQ(send_request(server.port(), "POST", "/auth/access-token", {}, R"({"token":"a"})").status, 415);
  EXPECT_EQ(keychain.sets + keychain.gets + keychain.deletes, 0);
}

// A page of any other site may send a simple request (GET, HEAD, a form's
// POST) without a preflight: on the routes that reach the keyring or the
// identity provider its request runs nothing. Only the answer's reading was
// the browser's to refuse, and a locked keyring prompts for the password at
// every read. Requests without an Origin (the user's own tools) and
// preflights are answered as before.
TEST_F(RouterTest, ForeignOriginsReachNoTokenOrRelayHandler) {
  testing::FakeHttpServer identity([](const testing::RecordedRequest&) {
    return testing::FakeHttpServer::reply(200, R"({"ok":true})");
  });
  const std::string relay_body = R"({"url":")" + identity.url("/token") + R"(","params":{}})";
  const std::string refused = R"({"error":"Origin not allowed"})";
  const struct Case {
    std::string method, target, origin;
    Fields headers;
    std::string body;
    int status;
    std::optional<std::string> expected_body;
  } cases[] = {
      {"GET", "/auth/refresh-token", "https://any.site", {}, "", 403, refused},
      {"GET", "/auth/access-token", "null", {}, "", 403, refused},
      {"GET", "/auth/access-token", "app://LOCALHOST", {}, "", 403, refused},
      {"GET", "http://127.0.0.1:9/auth/refresh-token?x", "https://any.site", {}, "", 403, refused},
      {"HEAD", "/auth/refresh-token", "https://any.site", {}, "", 403, ""},
      {"DELETE", "/auth/refresh-token", "https://any.site", {}, "", 403, refused},
      {"DELETE", "/auth/access-token", "http://127.0.0.1:1421", {}, "", 403, refused},
      {"POST", "/auth/access-token", "https://any.site", kJson, R"({"token":"theirs"})", 403, refused},
      // A form's content type, which needs no preflight: refused before the
      // body rules look at it.
      {"POST", "/auth/refresh-token", "https://any.site", {{"Content-Type", "text/plain"}}, R"({"token":"t"})", 403,
       refused},
      {"PUT", "/auth/refresh-token", "https://any.site", {}, "", 403, refused},
      {"POST", "/auth/keycloak-proxy", "https://any.site", kJson, relay_body, 403, refused},
      // A page's image, link or frame carries no Origin, only where it came
      // from.
      {"GET", "/auth/refresh-token", "", {{"Sec-Fetch-Site", "cross-site"}}, "", 403, refused},
      {"GET", "/auth/access-token", "", {{"Sec-Fetch-Site", "same-site"}}, "", 403, refused},
      {"DELETE", "/auth/access-token", "", {{"Sec-Fetch-Site", "same-origin"}}, "", 403, refused},
      // Preflights, the allowed origins, requests without an Origin and the
      // other routes are served as before.
      {"OPTIONS", "/auth/refresh-token", "https://any.site", {{"Access-Control-Request-Method", "GET"}}, "", 200, ""},
      {"GET", "/auth/refresh-token", "app://localhost", {}, "", 500,
       R"({"error":"Keyring error: No refresh token found"})"},
      {"DELETE", "/auth/access-token", "http://localhost:1420", {}, "", 200,
       R"({"status":"success","message":"No access token to delete"})"},
      {"GET", "/auth/access-token", "", {}, "", 500, R"({"error":"Keyring error: No access token found"})"},
      {"GET", "/auth/access-token", "", {{"Sec-Fetch-Site", "none"}}, "", 500,
       R"({"error":"Keyring error: No access token found"})"},
      {"GET", "/auth/access-token", "app://localhost", {{"Sec-Fetch-Site", "cross-site"}}, "", 500,
       R"({"error":"Keyring error: No access token found"})"},
      {"GET", "/health", "https://any.site", {}, "", 200, std::string(kHealthBody)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target + " from " + c.origin);
    Fields headers = c.headers;
    if (!c.origin.empty()) headers.emplace_back("Origin", c.origin);
    const int calls_before = keychain.sets + keychain.gets + keychain.deletes;
    const HttpAnswer answer = send_request(server.port(), c.method, c.target, headers, c.body);
    EXPECT_EQ(answer.status, c.status);
    if (c.expected_body) {
      EXPECT_EQ(answer.body, *c.expected_body);
    }
    if (c.status == 403) {
      EXPECT_EQ(keychain.sets + keychain.gets + keychain.deletes, calls_before) << "the keyring was asked";
      EXPECT_EQ(answer.header("access-control-allow-origin"), std::nullopt);
      EXPECT_EQ(answer.header("vary"), kVary);
    }
  }
  EXPECT_EQ(identity.requests().size(), 0u) << "a foreign page's request was relayed";
  EXPECT_EQ(keychain.item("svc/access_token"), std::nullopt);
  EXPECT_EQ(keychain.item("svc/refresh_token"), std::nullopt);

  // The relay itself still runs for the application's page.
  const Fields own = {{"Content-Type", "application/json"}, {"Origin", "app://localhost"}};
  EXPECT_EQ(send_request(server.port(), "POST", "/auth/keycloak-proxy", own, relay_body).body,
            R"({"data":{"ok":true}})");
  EXPECT_EQ(identity.requests().size(), 1u);
}

TEST_F(RouterTest, OversizedAnnouncedOrChunkedBodiesAre413) {
  const std::string chunk(1024 * 1024, ' ');
  std::string raw =
      "POST /auth/access-token HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/json\r\n"
      "Transfer-Encoding: chunked\r\n\r\n";
  for (int i = 0; i < 3; ++i) raw += "100000\r\n" + chunk + "\r\n";
  raw += "0\r\n\r\n";
  EXPECT_EQ(send_raw(server.port(), raw).status, 413);

  const std::string announced =
      "POST /auth/access-token HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/json\r\n"
      "Content-Length: 3000000\r\n\r\n";
  const HttpAnswer answer = send_raw(server.port(), announced);  // the body is never sent
  EXPECT_EQ(answer.status, 413);
  EXPECT_EQ(answer.header("connection"), "close");
}

TEST_F(RouterTest, KeepAliveServesRequestsInTurnAndSkipsUnreadBodies) {
  const std::string two =
      "GET /health HTTP/1.1\r\nHost: localhost\r\n\r\n"
      "GET /nowhere HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n";
  const auto answers = testing::send_pipelined(server.port(), two, 2);
  EXPECT_EQ(answers[0].status, 200);
  EXPECT_EQ(answers[0].body, kHealthBody);
  EXPECT_EQ(answers[1].status, 404);

  // A body on a route that takes none is never parsed as the next request.
  const std::string smuggled =
      "GET /health HTTP/1.1\r\nHost: localhost\r\nContent-Length: 41\r\n\r\n"
      "DELETE /auth/access-token HTTP/1.1\r\n\r\n\r\n";
  const HttpAnswer answer = send_raw(server.port(), smuggled);
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.header("connection"), "close");
  EXPECT_EQ(keychain.deletes, 0);
}

// Everything the server sends on one connection for `raw`, until it closes.
std::string whole_exchange(uint16_t port, const std::string& raw) {
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket socket(io);
  socket.connect({boost::asio::ip::address_v4::loopback(), port});
  boost::asio::write(socket, boost::asio::buffer(raw));
  std::string received;
  boost::system::error_code ec;
  boost::asio::read(socket, boost::asio::dynamic_buffer(received), ec);
  return received;
}

// Only a Transfer-Encoding that ends in chunked frames a body; with any
// other the body's end is unknown, and what follows the header cannot be
// told from a next request. An HTTP/1.0 request that carries one is served,
// but the connection ends with it.
TEST_F(RouterTest, TransferEncodingFramesABodyOnlyWhenItEndsInChunked) {
  const std::string token_head =
      "POST /auth/access-token HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/json\r\n";
  const std::string chunked_token = "f\r\n{\"token\":\"ten\"}\r\n0\r\n\r\n";
  const std::string next = "DELETE /auth/access-token HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n";
  const std::string malformed = "Malformed request: bad Transfer-Encoding";
  const struct Case {
    std::string name;
    std::string raw;
    std::vector<std::string> answers;  // the start of each answer received before the close
    bool deleted;                      // whether the next request ran
  } cases[] = {
      {"gzip alone", token_head + "Transfer-Encoding: gzip\r\n\r\n" + next, {"HTTP/1.1 400 "}, false},
      {"chunked twice", token_head + "Transfer-Encoding: chunked, chunked\r\n\r\n" + chunked_token + next,
       {"HTTP/1.1 400 "}, false},
      {"chunked, then another coding",
       token_head + "Transfer-Encoding: chunked\r\nTransfer-Encoding: identity\r\n\r\n" + chunked_token + next,
       {"HTTP/1.1 400 "}, false},
      {"HTTP/1.0, chunked and keep-alive",
       "POST /auth/access-token HTTP/1.0\r\nHost: localhost\r\nContent-Type: application/json\r\n"
       "Connection: keep-alive\r\nTransfer-Encoding: chunked\r\n\r\n" +
           chunked_token + next,
       {"HTTP/1.0 200 "}, false},
      {"HTTP/1.1 and chunked", token_head + "Transfer-Encoding: chunked\r\n\r\n" + chunked_token + next,
       {"HTTP/1.1 200 ", "HTTP/1.1 200 "}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int deletes = keychain.deletes;
    const std::string received = whole_exchange(server.port(), c.raw);
    size_t at = 0;
    for (const auto& start : c.answers) {
      EXPECT_EQ(received.compare(at, start.size(), start), 0) << received;
      at = std::min(received.find("\r\n\r\n", at), received.size());
      if (start.find(" 400 ") != std::string::npos) {
        EXPECT_EQ(received.compare(at + 4, malformed.size(), malformed), 0) << received;
      }
      at = std::min(received.find("HTTP/1.", at), received.size());
    }
    EXPECT_EQ(at, received.size()) << "answers after the expected ones: " << received;
    EXPECT_EQ(keychain.deletes, deletes + (c.deleted ? 1 : 0));
  }
}

// HTTP/1.1 clients that ask get an interim 100 before the answer; HTTP/1.0
// knows no interim answers, so its Expect is ignored.
TEST_F(RouterTest, ExpectContinueIsAnsweredOnlyInHttp11) {
  const struct Case {
    std::string version;
    std::string answer_starts;
  } cases[] = {
      {"HTTP/1.1", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\n"},
      {"HTTP/1.0", "HTTP/1.0 200 OK\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    const std::string token = "from " + c.version;
    const std::string body = R"({"token":")" + token + R"("})";
    const std::string raw = "POST /auth/access-token " + c.version +
                            "\r\nHost: localhost\r\nContent-Type: application/json\r\nExpect: 100-continue\r\n"
                            "Content-Length: " +
                            std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    const std::string received = whole_exchange(server.port(), raw);
    EXPECT_TRUE(received.starts_with(c.answer_starts)) << received;
    EXPECT_EQ(received.find("100 Continue", c.answer_starts.size()), std::string::npos) << received;
    EXPECT_EQ(keychain.item("svc/access_token"), token);
  }
}

TEST_F(RouterTest, TwoHundredParallelConnectionsAreAllAnswered) {
  constexpr int kConnections = 200;
  std::vector<std::future<int>> answers;
  for (int i = 0; i < kConnections; ++i) {
    answers.push_back(std::async(std::launch::async, [port = server.port(), i] {
      return send_request(port, i % 2 ? "GET" : "POST", i % 2 ? "/health" : "/auth/refresh-token", kJson,
                          i % 2 ? "" : R"({"token":"t"})")
          .status;
    }));
  }
  int answered = 0;
  for (auto& answer : answers) answered += answer.get() == 200;
  EXPECT_EQ(answered, kConnections);
}

// By default only the desktop app's own pages: the development server's
// origin is trusted where a development build names it, never by default,
// since any local user may listen at its port when it does not run.
TEST(AllowedOrigins, EnvironmentReplacesTheDefaults) {
  const std::vector<std::string> app_only{"app://localhost"};
  ::unsetenv(kAllowedOriginsVariable);
  EXPECT_EQ(allowed_origins_from_environment(), app_only);
  ::setenv(kAllowedOriginsVariable, " http://a:1, ,app://b ", 1);
  EXPECT_EQ(allowed_origins_from_environment(), (std::vector<std::string>{"http://a:1", "app://b"}));
  ::setenv(kAllowedOriginsVariable, " , ", 1);
  EXPECT_EQ(allowed_origins_from_environment(), app_only);
  ::unsetenv(kAllowedOriginsVariable);
  EXPECT_EQ(RouterSettings().allowed_origins, app_only);
}

}  // namespace
}  // namespace corvane::http_server
