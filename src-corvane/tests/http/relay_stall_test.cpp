// Relay calls to an identity server that takes connections and never
// answers: they hold none of the threads the other routes run on, and a call
// whose client has gone away is abandoned.

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include <future>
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
    const size_t accepted = idp.accepted();
    const size_t closed = idp.closed_by_peer();
    boost::asio::io_context io;
    boost::asio::ip::tcp::socket client(io);
    client.connect({boost::asio::ip::address_v4::loopback(), backend.port()});
    boost::asio::write(client, boost::asio::buffer(relay_request(idp.url())));
    ASSERT_TRUE(eventually([&] { return idp.accepted() == accepted + 1; }));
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
