// Certificate checks of the identity-provider relay: POST /auth/keycloak-proxy
// against a loopback TLS fake whose certificates the test issues itself. A
// relay that skipped either check would hand the user's tokens to whoever
// answers at the identity server's address.

#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>

#include "common/loopback.hpp"
#include "common/tls_credential.hpp"
#include "http/router.hpp"
#include "http/routes.hpp"
#include "http/server.hpp"
#include "support/fake_keychain.hpp"
#include "support/http_test_server.hpp"
#include "support/loopback_http.hpp"
#include "support/test_support.hpp"

namespace corvane::http_server {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;

using testing::Credential;

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("cannot set up the TLS fake: ") + what);
}

// An HTTPS server on 127.0.0.1 (a free port) presenting `credential`. Each
// connection that completes the handshake gets its one request recorded as
// the plain text that arrived, and `answer` (by default a small JSON one).
class FakeTlsServer {
 public:
  explicit FakeTlsServer(const Credential& credential,
                         std::string answer = testing::FakeHttpServer::reply(200, R"({"access_token":"issued"})"))
      : answer_(std::move(answer)) {
    check(SSL_CTX_use_certificate(tls_.native_handle(), credential.cert.get()) == 1 &&
              SSL_CTX_use_PrivateKey(tls_.native_handle(), credential.key.get()) == 1,
          "server credential");
  }

  uint16_t port() const { return acceptor_.port(); }
  // Every request that reached the server in the clear, head and body.
  std::vector<std::string> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  void serve(int fd) {
    asio::io_context io;
    asio::ssl::stream<asio::ip::tcp::socket> stream(asio::ip::tcp::socket(io, asio::ip::tcp::v4(), fd), tls_);
    boost::system::error_code ec;
    stream.handshake(asio::ssl::stream_base::server, ec);  // a client that refuses us ends it here
    if (ec) return;
    beast::flat_buffer buffer;
    beast::http::request<beast::http::string_body> request;
    beast::http::read(stream, buffer, request, ec);
    if (ec) return;
    std::ostringstream text;
    text << request;
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(text.str());
    }
    asio::write(stream, asio::buffer(answer_), ec);
    SSL_shutdown(stream.native_handle());  // close_notify, without waiting for the client's
  }

  asio::ssl::context tls_{asio::ssl::context::tls_server};
  std::string answer_;
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
  testing::LoopbackAcceptor acceptor_{[this](int fd) { serve(fd); }};  // last: stopped first
};

class RelayTlsTest : public ::testing::Test {
 protected:
  RelayTlsTest() {
    for (const char* name : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) ::unsetenv(name);
    testing::write_file(trusted_ca_file(), ca.cert_pem());
  }

  std::string trusted_ca_file() const { return (dir.path() / "trusted-ca.pem").string(); }

  // Relays a refresh with credentials in the URL to `server` through a
  // backend whose relay trusts `ca_file` (empty: the system's store).
  std::pair<int, std::string> relay(const FakeTlsServer& server, const std::string& ca_file) {
    return relay("https://studio:client-secret@127.0.0.1:" + std::to_string(server.port()) + "/token", ca_file);
  }
  std::pair<int, std::string> relay(const std::string& url, const std::string& ca_file) {
    RouterSettings settings;
    settings.token_store = auth::TokenStore(keychain, "svc");
    settings.relay.ca_file = ca_file;
    testing::TestHttpServer backend{http_router(nullptr, std::move(settings))};
    const nlohmann::json body = {
        {"url", url},
        {"params", {{"grant_type", "refresh_token"}, {"refresh_token", "users-refresh-token"}}}};
    const auto answer = testing::send_request(backend.port(), "POST", "/auth/keycloak-proxy",
                                              {{"Content-Type", "application/json"}}, body.dump());
    return {answer.status, answer.body};
  }

  testing::TempDir dir;
  testing::FaultyKeychain keychain;
  Credential ca = Credential::issue("Velmora Test CA", "", nullptr, true);
};

TEST_F(RelayTlsTest, SendsNothingToAServerWhoseCertificateFailsVerification) {
  const Credential other_ca = Credential::issue("Other CA", "", nullptr, true);
  const struct {
    const char* what;
    Credential server;
    bool trust_ca;  // the relay trusts `ca`, else only the system's store
    bool relayed;
  } cases[] = {
      {"self-signed, system store", Credential::issue("127.0.0.1", "IP:127.0.0.1", nullptr), false, false},
      {"issued by an untrusted CA", Credential::issue("127.0.0.1", "IP:127.0.0.1", &other_ca), true, false},
      {"trusted issuer, other host name",
       Credential::issue("identity.velmora.test", "DNS:identity.velmora.test,IP:127.0.0.2", &ca), true, false},
      // The contrast that shows the refusals above come from the checks.
      {"trusted issuer, matching name", Credential::issue("127.0.0.1", "IP:127.0.0.1", &ca), true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeTlsServer server(c.server);
    const auto [status, body] = relay(server, c.trust_ca ? trusted_ca_file() : "");
    if (c.relayed) {
      EXPECT_EQ(status, 200);
      EXPECT_EQ(body, R"({"data":{"access_token":"issued"}})");
      ASSERT_EQ(server.requests().size(), 1u);
      EXPECT_NE(server.requests()[0].find("refresh_token=users-refresh-token"), std::string::npos);
      EXPECT_NE(server.requests()[0].find("Authorization: Basic "), std::string::npos);
      continue;
    }
    EXPECT_EQ(status, 500);
    EXPECT_TRUE(body.starts_with(R"({"error":"Network error: Request failed: )")) << body;
    EXPECT_EQ(server.requests(), std::vector<std::string>{});
  }
}

TEST_F(RelayTlsTest, ARedirectNeverTakesTheFormFromHttpsToPlainHttp) {
  testing::FakeHttpServer plain([](const testing::RecordedRequest&) {
    return testing::FakeHttpServer::reply(200, R"({"access_token":"issued"})");
  });
  const Credential name = Credential::issue("127.0.0.1", "IP:127.0.0.1", &ca);
  const std::string to_plain =
      testing::FakeHttpServer::reply(307, "", "text/plain", {{"Location", plain.url("/token")}});
  for (const char* scheme : {"https", "HTTPS"}) {
    SCOPED_TRACE(scheme);
    FakeTlsServer server(name, to_plain);
    const auto [status, body] =
        relay(std::string(scheme) + "://127.0.0.1:" + std::to_string(server.port()) + "/token", trusted_ca_file());
    EXPECT_EQ(status, 500);
    EXPECT_TRUE(body.starts_with(R"({"error":"Network error: Request failed: )")) << body;
    EXPECT_EQ(server.requests().size(), 1u);
    EXPECT_TRUE(plain.requests().empty());
  }
}

}  // namespace
}  // namespace corvane::http_server
