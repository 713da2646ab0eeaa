// Relay calls to an identity server that takes connections and never
// answers: they hold none of the threads the other routes run on, and a call
// whose client has gone away is abandoned.

#include <gtest/gtest.h>

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include <future>
#include <limits>
#include <mutex>
#include <thread>

#include "common/loopback.hpp"
#include "db/global_database.hpp"
#include "db/pool.hpp"
#include "http/router.hpp"
#include "http/routes.hpp"
#include "http/server.hpp"
#include "support/db_support.hpp"
#include "support/fake_keychain.hpp"
#include "support/http_test_server.hpp"
#include "support/loopback_http.hpp"
#include "support/test_support.hpp"

namespace corvane::http_server {
namespace {

using namespace std::chrono_literals;
using testing::send_request;

// Takes every connection and keeps it, unanswered, until release(); from
// then on it closes what it has and every new connection at once.
class SilentServer {
 public:
  ~SilentServer() { release(); }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(acceptor_.port()) + "/token"; }

  size_t accepted() const {
    std::lock_guard lock(mutex_);
    return fds_.size();
  }

  // How many of the kept connections the relay has closed.
  size_t closed_by_peer() const {
    std::lock_guard lock(mutex_);
    size_t closed = 0;
    for (const int fd : fds_) {
      // The relay's request is still unread before the end of the stream.
      pollfd ready{fd, POLLRDHUP, 0};
      if (::poll(&ready, 1, 0) > 0 && (ready.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) ++closed;
    }
    return closed;
  }

  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    for (const int fd : fds_) ::close(fd);
    fds_.clear();
  }

 private:
  void keep(int fd) {
    std::lock_guard lock(mutex_);
    if (released_) {
      ::close(fd);
      return;
    }
    fds_.push_back(fd);
  }

  mutable std::mutex mutex_;
  std::vector<int> fds_;
  bool released_ = false;
  testing::LoopbackAcceptor acceptor_{[this](int fd) { keep(fd); }};
};

template <class Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit = 10s) {
  for (const auto deadline = std::chrono::steady_clock::now() + limit; !condition();) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

std::string relay_request(const std::string& url) {
  const std::string body = nlohmann::json{{"url", url}, {"params", {{"client_id", "studio"}}}}.dump();
  return "POST /auth/keycloak-proxy HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/json\r\n"
         "Content-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::shared_ptr<db::DbPools> prepared_pools(const testing::TempDir& dir) {
  testing::use_app_data(dir.path());
  EXPECT_TRUE(db::run_global_migrations());
  auto pools = db::create_global_pool();
  EXPECT_TRUE(pools);
  return std::make_shared<db::DbPools>(std::move(pools).value());
}

class RelayStallTest : public ::testing::Test {
 protected:
  RouterSettings settings() {
    RouterSettings s;
    s.token_store = auth::TokenStore(keychain, "svc", auth::Pauses{0ms, 0ms});
    return s;
  }

  // A client whose relay call has reached the identity server.
  boost::asio::ip::tcp::socket client_with_call(boost::asio::io_context& io) {
    const size_t accepted = idp.accepted();
    boost::asio::ip::tcp::socket client(io);
    client.connect({boost::asio::ip::address_v4::loopback(), backend.port()});
    boost::asio::write(client, boost::asio::buffer(relay_request(idp.url())));
    EXPECT_TRUE(eventually([&] { return idp.accepted() == accepted + 1; }));
    return client;
  }

  SilentServer idp;
  testing::TempDir dir;
  testing::FaultyKeychain keychain;
  // Few handler threads, far fewer than the relay calls in flight.
  testing::TestHttpServer backend{http_router(prepared_pools(dir), settings()), {.io_threads = 2, .handler_threads = 4}};
};

TEST_F(RelayStallTest, CallsWaitingForTheIdentityServerLeaveTheOtherRoutesServed) {
  constexpr size_t kCalls = 80;
  std::vector<std::future<int>> calls;
  for (size_t i = 0; i < kCalls; ++i) {
    calls.push_back(std::async(std::launch::async, [this] {
      return testing::send_raw(backend.port(), relay_request(idp.url())).status;
    }));
  }
  EXPECT_TRUE(eventually([&] { return idp.accepted() == kCalls; })) << idp.accepted() << " calls reached it";

  auto others = std::async(std::launch::async, [this] {
    const std::vector<std::pair<std::string, std::string>> cloud = {{"X-Auth-Method", "VELMORA_CLOUD"},
                                                                    {"X-User-Id", "ext-1"}};
    return std::vector<int>{
        send_request(backend.port(), "GET", "/api/teams", cloud).status,
        send_request(backend.port(), "GET", "/api/projects").status,
        send_request(backend.port(), "POST", "/auth/access-token", {{"Content-Type", "application/json"}},
                     R"({"token":"t"})")
            .status,
        send_request(backend.port(), "GET", "/auth/access-token").status,
    };
  });
  EXPECT_EQ(others.wait_for(10s), std::future_status::ready);
  idp.release();  // the relay calls end now, with a network error
  EXPECT_EQ(others.get(), (std::vector<int>{200, 200, 200, 200}));
  for (auto& call : calls) EXPECT_EQ(call.get(), 500);
}

// A call whose client has gone is dropped, whatever the client sent after
// its request: those bytes belong to a next request, they are no sign that
// the client is still there.
TEST_F(RelayStallTest, ACallWhoseClientHasGoneIsAbandoned) {
  const struct Case {
    std::string name;
    std::string sent_after;  // after the relay request, once the call has reached the identity server
    bool half_close;         // shuts its sending side and keeps the socket, else closes it
  } cases[] = {
      {"closes", "", false},
      {"half-closes", "", true},
      {"sends one more byte, then closes", "G", false},
      {"sends the start of a next request, then half-closes", "GET /health HTTP/1.1\r\nHost: localhost\r\n", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t closed = idp.closed_by_peer();
    boost::asio::io_context io;
    auto client = client_with_call(io);
    if (!c.sent_after.empty()) {
      boost::asio::write(client, boost::asio::buffer(c.sent_after));
      // The extra bytes reach the backend before the end of the stream does.
      std::this_thread::sleep_for(100ms);
    }
    EXPECT_EQ(idp.closed_by_peer(), closed);

    if (c.half_close) {
      client.shutdown(boost::asio::ip::tcp::socket::shutdown_send);
    } else {
      client.close();
    }
    EXPECT_TRUE(eventually([&] { return idp.closed_by_peer() == closed + 1; }, 5s));
  }
  // The backend goes on serving.
  EXPECT_EQ(send_request(backend.port(), "GET", "/health").status, 200);
}

// Sends on a non-blocking socket until `limit` bytes are out, the socket
// has stayed full for `full_for`, or the backend has closed the connection.
void flood(int fd, size_t limit, std::chrono::milliseconds full_for) {
  const std::string chunk(64 * 1024, 'x');
  for (size_t sent = 0; sent < limit;) {
    const auto n = ::send(fd, chunk.data(), std::min(chunk.size(), limit - sent), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      sent += static_cast<size_t>(n);
      continue;
    }
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return;  // closed by the backend
    pollfd ready{fd, POLLOUT, 0};
    if (::poll(&ready, 1, static_cast<int>(full_for.count())) <= 0 || (ready.revents & POLLOUT) == 0) return;
  }
}

// Whether the backend ends the connection (close or reset) within `limit`.
bool ended_by_backend(int fd, std::chrono::milliseconds limit) {
  pollfd ready{fd, POLLIN | POLLRDHUP, 0};
  if (::poll(&ready, 1, static_cast<int>(limit.count())) <= 0) return false;
  char byte = 0;
  const auto got = ::recv(fd, &byte, 1, MSG_DONTWAIT);
  return got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

// What a client sends while its call runs is read and kept for its next
// request, up to one request's worth; a client that sends more is closed
// and its call dropped. Unread, such bytes would fill the socket's buffers
// and hold the client's close back, and with it the call, for as long as
// the identity server takes.
TEST_F(RelayStallTest, AClientThatSendsTooMuchWhileItsCallRunsIsClosed) {
  constexpr size_t kOneRequest = kHeaderLimit + kBodyLimit;
  const struct Case {
    std::string name;
    size_t bytes;        // sent after the relay request
    bool stays;          // keeps its socket open afterwards, else closes it
    bool closed_by_backend;
  } cases[] = {
      {"sends until its socket blocks, then closes", std::numeric_limits<size_t>::max(), false, false},
      {"sends one byte more than a request's worth and stays", kOneRequest + 1, true, true},
      {"sends one request's worth and stays", kOneRequest, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t closed = idp.closed_by_peer();
    boost::asio::io_context io;
    auto client = client_with_call(io);
    flood(client.native_handle(), c.bytes, 300ms);

    if (!c.stays) {
      client.close();
    } else if (c.closed_by_backend) {
      EXPECT_TRUE(ended_by_backend(client.native_handle(), 5s));
    } else {
      EXPECT_FALSE(ended_by_backend(client.native_handle(), 300ms));
      EXPECT_EQ(idp.closed_by_peer(), closed) << "the call was dropped while its client was there";
      client.close();
    }
    EXPECT_TRUE(eventually([&] { return idp.closed_by_peer() == closed + 1; }, 5s));
  }
  EXPECT_EQ(send_request(backend.port(), "GET", "/health").status, 200);
}

// A relay call holds the client's connection and its own to the identity
// server: it takes two places under the connection cap, and is refused when
// only one is left.
TEST_F(RelayStallTest, ARelayCallTakesTwoPlacesUnderTheConnectionCap) {
  testing::TestHttpServer capped{http_router(nullptr, settings()),
                                 {.io_threads = 2, .handler_threads = 4, .max_connections = 7}};
  std::vector<std::future<int>> calls;
  for (int i = 0; i < 3; ++i) {
    calls.push_back(std::async(std::launch::async, [&] {
      return testing::send_raw(capped.port(), relay_request(idp.url())).status;
    }));
  }
  ASSERT_TRUE(eventually([&] { return idp.accepted() == 3; }));

  // Six places are taken; the seventh goes to this connection, and its call
  // would need an eighth.
  auto fourth = std::async(std::launch::async, [&] {
    return testing::send_raw(capped.port(), relay_request(idp.url()));
  });
  ASSERT_EQ(fourth.wait_for(5s), std::future_status::ready) << "the call past the cap was started";
  const auto refused = fourth.get();
  EXPECT_EQ(refused.status, 503);
  EXPECT_EQ(refused.body, "Too many open connections");
  EXPECT_TRUE(refused.header("vary"));
  EXPECT_EQ(idp.accepted(), 3u);
  // A request without a call of its own still has its place.
  EXPECT_TRUE(eventually([&] { return send_request(capped.port(), "GET", "/health").status == 200; }));

  idp.release();  // the calls end, with a network error, and give their places back
  for (auto& call : calls) EXPECT_EQ(call.get(), 500);
  EXPECT_EQ(testing::send_raw(capped.port(), relay_request(idp.url())).status, 500);
}

// A client that stays gets its call's answer, and what it sent while the call
// ran is served as its next request.
TEST_F(RelayStallTest, BytesSentWhileACallRunsAreTheNextRequest) {
  const std::string next = "GET /health HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n";
  auto answers = std::async(std::launch::async, [&] {
    return testing::send_pipelined(backend.port(), relay_request(idp.url()) + next, 2);
  });
  ASSERT_TRUE(eventually([&] { return idp.accepted() == 1; }));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(idp.closed_by_peer(), 0u) << "the call was dropped while its client was there";
  idp.release();  // the call ends with a network error
  ASSERT_EQ(answers.wait_for(10s), std::future_status::ready);
  const auto got = answers.get();
  EXPECT_EQ(got[0].status, 500);
  EXPECT_EQ(got[1].status, 200);
  EXPECT_EQ(got[1].body, kHealthBody);
}

}  // namespace
}  // namespace corvane::http_server
