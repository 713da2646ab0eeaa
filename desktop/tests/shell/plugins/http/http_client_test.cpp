// The web view's HTTP client against a loopback HTTPS fake whose certificate
// the test issues: requests inside the scope are answered, with their bodies
// streamed as they arrive; anything outside the scope, a redirect out of it,
// or a server the client must not trust gets nothing sent.

#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "common/loopback.hpp"
#include "common/temp_dir.hpp"
#include "common/tls_credential.hpp"
#include "shell/capability.hpp"
#include "shell/plugins/http/http_client.hpp"
#include "shell/plugins/plugin_settings.hpp"
#include "shell/plugins/plugins.hpp"
#include "support/fake_shell.hpp"

namespace velmora_studio_lib::shell::plugins::http {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using corvane::testing::Credential;

struct Seen {
  std::string method;
  std::string target;
  std::string body;
  std::map<std::string, std::string> headers;
};

// An HTTPS identity provider on 127.0.0.1. Routes:
//   /user_management/echo        200, JSON of what arrived
//   /user_management/stream      chunked: "first," now, "second" once released
//   /user_management/hop         302 to /user_management/echo
//   /user_management/see-other   303 to /user_management/echo
//   /user_management/out         302 to /elsewhere (outside the scope)
//   /user_management/empty       204
class IdentityProvider {
 public:
  // Installs the certificate and key the fixture issued under its own test CA. A client trusts
  // this server only through the CA file the fixture writes, so a client without that file must
  // refuse it.
  explicit IdentityProvider(const Credential& credential) {
    SSL_CTX_use_certificate(tls_.native_handle(), credential.cert.get());
    SSL_CTX_use_PrivateKey(tls_.native_handle(), credential.key.get());
  }
  // Runs before the members are destroyed, so a serve call still waiting on the stream route wakes
  // up and finishes instead of blocking the teardown of acceptor_.
  ~IdentityProvider() { release_stream(); }

  std::string url(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(acceptor_.port()) + path;
  }
  // Returns a copy under the lock because serve runs apart from the test's thread and may append
  // while the test reads.
  std::vector<Seen> seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  // Sets the flag under the same mutex the stream route waits on, so a release that comes before
  // the wait is not lost.
  void release_stream() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  // Answers a single request per connection: handshake, read, record, reply by target, then TLS
  // shutdown. A failed handshake or read returns before anything is recorded, so a client that
  // refuses the certificate leaves seen_ unchanged.
  void serve(int fd) {
    asio::io_context io;
    asio::ssl::stream<asio::ip::tcp::socket> stream(asio::ip::tcp::socket(io, asio::ip::tcp::v4(), fd), tls_);
    boost::system::error_code ec;
    stream.handshake(asio::ssl::stream_base::server, ec);
    if (ec) return;
    beast::flat_buffer buffer;
    beast::http::request<beast::http::string_body> request;
    beast::http::read(stream, buffer, request, ec);
    if (ec) return;
    // Headers are keyed by the exact name as sent. The echo route's lookup of "Content-Type"
    // yields an empty string when the client sent none, which is why the GET cases expect
    // "type":"".
    Seen seen{std::string(request.method_string()), std::string(request.target()), request.body(), {}};
    for (const auto& field : request) seen.headers[std::string(field.name_string())] = std::string(field.value());
    {
      std::lock_guard lock(mutex_);
      seen_.push_back(seen);
    }
    // Each write sends the whole text or stops on an error kept in ec.
    const auto send = [&](const std::string& text) { asio::write(stream, asio::buffer(text), ec); };
    const std::string& target = seen.target;
    if (target == "/user_management/echo") {
      // nlohmann::json keeps object keys sorted, so the dump is always body, method, type in that
      // order. A POST of {"code":"c0de"} becomes
      // {"body":"{\"code\":\"c0de\"}","method":"POST","type":"application/json"}.
      const std::string body =
          nlohmann::json{{"method", seen.method}, {"body", seen.body}, {"type", seen.headers["Content-Type"]}}.dump();
      send("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nX-Request-Id: r-1\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
    } else if (target == "/user_management/stream") {
      // Chunk size 6 in hex is exactly the six bytes of "first,". No terminating chunk follows
      // yet, so the client cannot treat the body as finished.
      send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n6\r\nfirst,\r\n");
      // The lock is dropped before the second write so seen() and release_stream are not blocked
      // while this thread writes.
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return released_; });
      lock.unlock();
      // Second six-byte chunk, then the zero-length chunk that ends the chunked body.
      send("6\r\nsecond\r\n0\r\n\r\n");
    } else if (target == "/user_management/hop" || target == "/user_management/see-other") {
      // "hop" gives 302 and "see-other" gives 303. Both point back to the echo route.
      // Content-Length 5 matches the body "moved".
      const char* status = target.ends_with("hop") ? "302 Found" : "303 See Other";
      send(std::string("HTTP/1.1 ") + status +
           "\r\nLocation: /user_management/echo\r\nContent-Length: 5\r\nConnection: close\r\n\r\nmoved");
    } else if (target == "/user_management/out") {
      send("HTTP/1.1 302 Found\r\nLocation: " + url("/elsewhere") + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    } else if (target == "/user_management/empty") {
      send("HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n");
    } else {
      // Covers /elsewhere and /admin, which in-scope traffic never reaches.
      send("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    }
    // Sends the TLS close_notify before the socket closes when the stream goes out of scope.
    SSL_shutdown(stream.native_handle());
  }

  asio::ssl::context tls_{asio::ssl::context::tls_server};
  std::mutex mutex_;
  std::condition_variable changed_;
  // Never reset, so after one release every later stream request in the same fixture is answered
  // in full at once.
  bool released_ = false;
  std::vector<Seen> seen_;
  // serve uses tls_, mutex_, changed_ and seen_, so these are declared before the acceptor and
  // outlive it.
  corvane::testing::LoopbackAcceptor acceptor_{[this](int fd) { serve(fd); }};  // last: stopped first
};

class HttpClientTest : public ::testing::Test {
 protected:
  HttpClientTest() {
    // Clears the proxy variables before any request, so how requests reach the loopback fake does
    // not depend on the environment the test runs in.
    for (const char* name : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) ::unsetenv(name);
    // The CA file is written here, once every member has been built. The client at the fixture's
    // end is given only its path.
    corvane::testing::write_file(ca_file(), ca.cert_pem());
  }

  std::string ca_file() const { return (dir.path() / "ca.pem").string(); }
  // A single allowed pattern covering every path under /user_management/ on this provider's host
  // and port.
  common::UrlScope scope() const { return common::UrlScope({provider.url("/user_management/*")}, {}); }

  FetchRequest request(const std::string& path, const std::string& method = "GET") const {
    FetchRequest r;
    r.url = provider.url(path);
    r.method = method;
    return r;
  }

  // The whole body, read chunk by chunk.
  std::string read_all(HttpClient& client, uint64_t rid) {
    // Up to 100 reads. An error or a body that never ends returns a marker text that fails the
    // comparison instead of looping forever.
    std::string body;
    for (int i = 0; i < 100; ++i) {
      auto chunk = client.read_body(rid);
      if (!chunk.ok()) return "error: " + chunk.error();
      body += chunk->bytes;
      if (chunk->done) return body;
    }
    return "no end";
  }

  corvane::testing::TempDir dir;
  Credential ca = Credential::issue("Velmora Test CA", "", nullptr, true);
  IdentityProvider provider{Credential::issue("127.0.0.1", "IP:127.0.0.1", &ca)};
  HttpClient client{ClientSettings{ca_file(), 1 << 20}};
};

TEST_F(HttpClientTest, AnswersRequestsInsideTheScope) {
  // Each case names its request, the expected status, the final path after redirects, the body,
  // and the method the server saw last.
  const struct {
    const char* what;
    FetchRequest request;
    long status;
    std::string final_path;
    std::string body;  // empty: not compared
    std::string method_seen;
  } cases[] = {
      {"POST with a JSON body", [&] {
         auto r = request("/user_management/echo", "POST");
         r.headers = {{"Content-Type", "application/json"}};
         r.body = R"({"code":"c0de"})";
         return r;
       }(), 200, "/user_management/echo", R"({"body":"{\"code\":\"c0de\"}","method":"POST","type":"application/json"})", "POST"},
      {"redirect within the scope", request("/user_management/hop"), 200, "/user_management/echo",
       R"({"body":"","method":"GET","type":""})", "GET"},
      {"303 after POST turns into GET", [&] {
         auto r = request("/user_management/see-other", "POST");
         r.body = "x=1";
         return r;
       }(), 200, "/user_management/echo", R"({"body":"","method":"GET","type":""})", "GET"},
      {"no content", request("/user_management/empty"), 204, "/user_management/empty", "", "GET"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // fetch checks the request against the scope and returns an id. send performs it and returns
    // the head, whose own rid is the one passed to read_body.
    const auto rid = client.fetch(c.request, scope());
    ASSERT_TRUE(rid.ok()) << rid.error();
    const auto head = client.send(*rid);
    ASSERT_TRUE(head.ok()) << head.error();
    EXPECT_EQ(head->status, c.status);
    // For the redirect cases this is the echo URL, not the requested one. For example, hop answers
    // 302 and the head reports /user_management/echo.
    EXPECT_EQ(head->url, provider.url(c.final_path));
    const std::string body = read_all(client, head->rid);
    if (!c.body.empty()) {
      EXPECT_EQ(body, c.body);
    }
    // The last recorded request is the follow-up after a redirect, so a 303 after POST must show
    // GET here.
    EXPECT_EQ(provider.seen().back().method, c.method_seen);
  }
  const auto rid = client.fetch(request("/user_management/echo"), scope());
  const auto head = client.send(*rid);
  ASSERT_TRUE(head.ok());
  EXPECT_EQ(head->status_text, "OK");
  // The head as JSON lists headers as [name, value] pairs, hence the search for the pair
  // ["X-Request-Id","r-1"].
  const auto json = head_json(*head);
  EXPECT_EQ(json["status"], 200);
  EXPECT_EQ(json["statusText"], "OK");
  EXPECT_NE(std::find(json["headers"].begin(), json["headers"].end(), nlohmann::json({"X-Request-Id", "r-1"})),
            json["headers"].end());
  EXPECT_EQ(read_all(client, head->rid).front(), '{');
}

TEST_F(HttpClientTest, StreamsTheBodyAsItArrives) {
  const auto rid = client.fetch(request("/user_management/stream"), scope());
  ASSERT_TRUE(rid.ok());
  const auto head = client.send(*rid);
  ASSERT_TRUE(head.ok()) << head.error();
  // The server holds the rest back until released: the first piece must come
  // through on its own.
  const auto first = client.read_body(head->rid);
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(first->bytes, "first,");
  EXPECT_FALSE(first->done);
  provider.release_stream();
  EXPECT_EQ(read_all(client, head->rid), "second");
  EXPECT_FALSE(client.read_body(head->rid).ok());  // released once done
}

TEST_F(HttpClientTest, SendsNothingOutsideTheScopeOrToAnUntrustedServer) {
  // Each URL fails at fetch: wrong path, a dot segment leaving the scope, plain http on another
  // port, another scheme, and text that is no URL.
  for (const std::string& url : std::vector<std::string>{provider.url("/elsewhere"),
                                                         provider.url("/user_management/../elsewhere"),
                                                         "http://127.0.0.1:1/user_management/echo",
                                                         "file:///etc/passwd", "not a url"}) {
    SCOPED_TRACE(url);
    FetchRequest r;
    r.url = url;
    EXPECT_FALSE(client.fetch(r, scope()).ok());
  }
  // No connection recorded a request, so none of these reached the server.
  EXPECT_TRUE(provider.seen().empty());

  const auto out = client.fetch(request("/user_management/out"), scope());
  ASSERT_TRUE(out.ok());
  const auto redirected = client.send(*out);
  ASSERT_FALSE(redirected.ok());
  EXPECT_NE(redirected.error().find("not allowed"), std::string::npos) << redirected.error();
  // The one recorded request is /user_management/out itself, since the earlier refusals sent
  // nothing.
  ASSERT_EQ(provider.seen().size(), 1u);  // the redirect, never /elsewhere

  HttpClient trusting_only_the_system;  // the fake's CA is not in the system store
  const auto rid = trusting_only_the_system.fetch(request("/user_management/echo"), scope());
  ASSERT_TRUE(rid.ok());
  const auto refused = trusting_only_the_system.send(*rid);
  ASSERT_FALSE(refused.ok());
  // The handshake fails, so serve returns before recording and the count stays at the one
  // redirect.
  EXPECT_EQ(provider.seen().size(), 1u);
}

TEST_F(HttpClientTest, CancelEndsAWaitingRequestAndItsBody) {
  const auto rid = client.fetch(request("/user_management/stream"), scope());
  ASSERT_TRUE(rid.ok());
  const auto head = client.send(*rid);
  ASSERT_TRUE(head.ok());
  // Consumes "first,"; the next read has to wait because the server holds the rest back.
  ASSERT_TRUE(client.read_body(head->rid).ok());
  auto reader = std::async(std::launch::async, [&] { return client.read_body(head->rid); });
  // Whether the reader is already waiting or not yet started, it must end with an error.
  client.cancel_body(head->rid);
  const auto after = reader.get();
  EXPECT_FALSE(after.ok());
  // Lets the serve thread for this connection finish writing and return.
  provider.release_stream();

  const auto never_sent = client.fetch(request("/user_management/echo"), scope());
  ASSERT_TRUE(never_sent.ok());
  // Cancelled before send, so the id is no longer usable and nothing reaches the server.
  client.cancel(*never_sent);
  EXPECT_FALSE(client.send(*never_sent).ok());
}

TEST(HttpRequestConfigTest, ReadsTheClientConfigurationAndRefusesBrokenHeaders) {
  // The method "post" comes back as "POST". The data bytes 123 and 125 become the body "{}".
  const auto parsed = request_from_json({{"method", "post"},
                                         {"url", "https://api.identity.test/user_management/authenticate"},
                                         {"headers", nlohmann::json::array({nlohmann::json::array({"Content-Type", "application/json"})})},
                                         {"data", {123, 125}},
                                         {"maxRedirections", 3}});
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  EXPECT_EQ(parsed->method, "POST");
  EXPECT_EQ(parsed->body, "{}");
  EXPECT_EQ(parsed->max_redirections, 3u);
  EXPECT_EQ(parsed->headers, (Headers{{"Content-Type", "application/json"}}));
  // In order, the broken cases are: no url, a CR LF in a header value, a space in a header name, a
  // space in the method, and a data byte above 255.
  for (const nlohmann::json& broken :
       {nlohmann::json{{"method", "GET"}},
        nlohmann::json{{"url", "https://a.test/"}, {"headers", nlohmann::json::array({nlohmann::json::array({"X-A", "1\r\nX-Injected: 2"})})}},
        nlohmann::json{{"url", "https://a.test/"}, {"headers", nlohmann::json::array({nlohmann::json::array({"X A", "1"})})}},
        nlohmann::json{{"url", "https://a.test/"}, {"method", "GET /x"}},
        nlohmann::json{{"url", "https://a.test/"}, {"data", {256}}}}) {
    EXPECT_FALSE(request_from_json(broken).ok()) << broken.dump();
  }
}

// The five commands in the shapes the page's fetch sends and reads, with
// the main window's grant naming this provider's host.
TEST_F(HttpClientTest, ThePluginFetchesInTheShapesThePageUses) {
  auto plugin = plugins::http::init(ClientSettings{ca_file(), 1 << 20});
  testing::FakePluginHost host;
  host.attach(*plugin);
  const std::string authority = provider.url("").substr(std::string("https://").size());
  const Capability capability = main_window_capability(authority);
  const auto call = [&](const std::string& command, Json arguments) {
    // Scopes are looked up per command, as "plugin:http|" plus the command name, for the main
    // window's local caller.
    auto scopes = authorize(capability, "plugin:http|" + command, Caller{"main", "main", ExecutionContext::Local});
    return testing::call_plugin(*plugin, command, std::move(arguments), scopes.value()).value();
  };
  const std::string body = R"({"code":"c0de"})";
  const Json config = {{"method", "POST"},
                       {"url", provider.url("/user_management/echo")},
                       {"headers", Json::array({Json::array({"Content-Type", "application/json"})})},
                       {"data", Json(std::vector<uint8_t>(body.begin(), body.end()))}};
  const auto rid = call("fetch", {{"clientConfig", config}});
  ASSERT_FALSE(rid.rejected) << rid.value;
  const auto head = call("fetch_send", {{"rid", rid.value}});
  ASSERT_FALSE(head.rejected) << head.value;
  EXPECT_EQ(head.value["status"], 200);
  EXPECT_EQ(head.value["url"], provider.url("/user_management/echo"));
  std::string received;
  for (int i = 0; i < 100; ++i) {
    const auto chunk = call("fetch_read_body", {{"rid", head.value["rid"]}});
    ASSERT_FALSE(chunk.rejected) << chunk.value;
    // The body arrives as an array of byte values, turned back into characters here.
    for (const auto& byte : chunk.value["data"]) received += static_cast<char>(byte.get<int>());
    if (chunk.value["done"] == true) break;
  }
  EXPECT_EQ(received, R"({"body":"{\"code\":\"c0de\"}","method":"POST","type":"application/json"})");

  const Json outside = {{"method", "GET"}, {"url", provider.url("/admin")}, {"headers", Json::array()}, {"data", nullptr}};
  EXPECT_TRUE(call("fetch", {{"clientConfig", outside}}).rejected);
  const size_t requests = provider.seen().size();

  const auto waiting = call("fetch", {{"clientConfig", {{"url", provider.url("/user_management/stream")}}}});
  ASSERT_FALSE(waiting.rejected) << waiting.value;
  const auto streaming = call("fetch_send", {{"rid", waiting.value}});
  ASSERT_FALSE(streaming.rejected) << streaming.value;
  EXPECT_FALSE(call("fetch_cancel_body", {{"rid", streaming.value["rid"]}}).rejected);
  EXPECT_TRUE(call("fetch_read_body", {{"rid", streaming.value["rid"]}}).rejected);
  // Exactly one more request, the stream one. The refused /admin fetch added none.
  EXPECT_EQ(provider.seen().size(), requests + 1);
}

}  // namespace
}  // namespace velmora_studio_lib::shell::plugins::http
