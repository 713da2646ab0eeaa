// What one client can hold of the HTTP server over raw sockets: header
// blocks and trailers within the header limit, connections that idle or dawdle are closed, the
// connection cap answers 503, and a failing request leaves the server
// serving; and what the server's own threads hold once its clients are
// gone.

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "http/router.hpp"
#include "http/routes.hpp"
#include "http/server.hpp"
#include "support/fake_keychain.hpp"
#include "support/http_test_server.hpp"
#include "support/loopback_http.hpp"
#include "support/sandbox.hpp"

namespace corvane::http_server {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A client socket on 127.0.0.1:<port> driven byte by byte.
class RawClient {
 public:
  explicit RawClient(uint16_t port) : fd_(corvane::testing::connect_loopback(port)) {
    if (fd_ < 0) throw std::runtime_error("cannot connect to the test server");
  }
  ~RawClient() { close(); }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  // False once the server has closed or reset the connection.
  bool send(std::string_view bytes) {
    while (!bytes.empty()) {
      const auto sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (sent <= 0) return false;
      bytes.remove_prefix(static_cast<size_t>(sent));
    }
    return true;
  }

  void stop_sending() { ::shutdown(fd_, SHUT_WR); }

  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  // Waits up to `limit` for the server to end the connection, sending one
  // byte of `drip` every `interval` meanwhile. True when it ended.
  bool ends_within(milliseconds limit, std::string_view drip = {}, milliseconds interval = 100ms) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
      const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
      if (left <= 0ms) return false;
      const milliseconds wait = drip.empty() ? left : std::min(left, interval);
      pollfd ready{fd_, POLLIN, 0};
      const int waited = ::poll(&ready, 1, static_cast<int>(wait.count()));
      if (waited > 0) {
        char scratch[4096];
        const auto got = ::recv(fd_, scratch, sizeof scratch, 0);
        if (got <= 0) return true;
        received_.append(scratch, static_cast<size_t>(got));
      } else if (!drip.empty()) {
        if (!send(drip.substr(0, 1))) return true;
        drip.remove_prefix(1);
      }
    }
  }

  // The status of the first answer, read within `limit`; 0 when none came.
  int status(milliseconds limit = 10s) {
    const auto deadline = Clock::now() + limit;
    while (received_.find("\r\n\r\n") == std::string::npos) {
      const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
      pollfd ready{fd_, POLLIN, 0};
      if (left <= 0ms || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0) return 0;
      char scratch[4096];
      const auto got = ::recv(fd_, scratch, sizeof scratch, 0);
      if (got <= 0) break;
      received_.append(scratch, static_cast<size_t>(got));
    }
    if (!received_.starts_with("HTTP/1.1 ") || received_.size() < 12) return 0;
    return std::stoi(received_.substr(9, 3));
  }

  const std::string& received() const { return received_; }

 private:
  int fd_;
  std::string received_;
};

RouterSettings settings_over(testing::FaultyKeychain& keychain) {
  RouterSettings s;
  s.token_store = auth::TokenStore(keychain, "svc", auth::Pauses{0ms, 0ms});
  return s;
}

class ConnectionLimitsTest : public ::testing::Test {
 protected:
  testing::FaultyKeychain keychain;
};

TEST_F(ConnectionLimitsTest, TrailersShareTheHeaderLimitAndARefusalLeavesTheServerServing) {
  testing::TestHttpServer server{http_router(nullptr, settings_over(keychain))};
  const auto request = [](const std::string& extra_header) {
    return "POST /auth/access-token HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/json\r\n" + extra_header +
           "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n"
           "d\r\n{\"token\":\"t\"}\r\n0\r\nX-Pad: ";
  };
  const struct Case {
    std::string name;
    std::string head;  // up to the trailer field's value
    size_t value_bytes;
    int status;
  } cases[] = {
      {"small trailer", request(""), 16, 200},
      // The largest value a parsed field can hold is 65,533 bytes.
      {"trailer field of 65,534 bytes", request(""), 65'534, 431},
      {"header and trailer together over the limit", request("X-Big: " + std::string(40'000, 'h') + "\r\n"), 30'000,
       431},
      {"trailer of 200 MB", request(""), 200'000'000, 431},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawClient client(server.port());
    std::atomic<bool> answered{false};
    // Streams the trailer until the server answers or stops reading.
    std::thread writer([&] {
      if (!client.send(c.head)) return;
      const std::string piece(64 * 1024, 'a');
      for (size_t left = c.value_bytes; left > 0 && !answered;) {
        const size_t n = std::min(left, piece.size());
        if (!client.send(std::string_view(piece).substr(0, n))) return;
        left -= n;
      }
      client.send("\r\n\r\n");
    });
    EXPECT_EQ(client.status(60s), c.status) << client.received().substr(0, 200);
    answered = true;
    client.stop_sending();  // a writer blocked on a server that reads no more
    writer.join();
  }
  EXPECT_EQ(testing::send_request(server.port(), "GET", "/health").status, 200);
}

// A header block is measured whole, however it arrives: short lines sent a
// few at a time used to be taken line by line, and no single parse step ever
// saw enough of them to reach the limit.
TEST_F(ConnectionLimitsTest, TheHeaderLimitHoldsForTheWholeBlockWhateverTheWritePattern) {
  testing::TestHttpServer server{http_router(nullptr, settings_over(keychain))};
  const auto lines = [](size_t count, size_t value_bytes) {
    std::string block;
    for (size_t i = 0; i < count; ++i) block += "a:" + std::string(value_bytes, 'v') + "\r\n";
    return block;
  };
  const struct Case {
    std::string name;
    std::string fields;  // between the Host line and the empty line
    size_t write_bytes;  // each write; 0: all at once
    std::chrono::microseconds pause;  // between writes, so that each is read on its own
    int status;
  } cases[] = {
      // 1 KiB writes of whole "a:" lines: every read ends on a line end.
      {"1 MB of empty fields, 1 KiB at a time", lines(262'144, 0), 1024, 500us, 431},
      {"1 MB of empty fields at once", lines(262'144, 0), 0, 0us, 431},
      {"70 KB in 90 fields, 1 KiB at a time", lines(90, 775), 1024, 0us, 431},
      {"60 KB in 90 fields, 1 KiB at a time", lines(90, 665), 1024, 0us, 200},
      {"99 short fields, 4 bytes at a time", lines(99, 0), 4, 0us, 200},
      {"101 short fields, 4 bytes at a time", lines(101, 0), 4, 0us, 431},
      {"101 short fields at once", lines(101, 0), 0, 0us, 431},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawClient client(server.port());
    const std::string request = "GET /health HTTP/1.1\r\nHost: localhost\r\n" + c.fields + "\r\n";
    std::atomic<bool> answered{false};
    std::thread writer([&] {
      const size_t step = c.write_bytes == 0 ? request.size() : c.write_bytes;
      for (size_t at = 0; at < request.size() && !answered; at += step) {
        if (!client.send(std::string_view(request).substr(at, step))) return;
        std::this_thread::sleep_for(c.pause);
      }
    });
    EXPECT_EQ(client.status(60s), c.status) << client.received().substr(0, 200);
    if (c.status == 431) {
      EXPECT_NE(client.received().find("Request header too large"), std::string::npos);
    }
    answered = true;
    client.stop_sending();
    writer.join();
  }
  EXPECT_EQ(testing::send_request(server.port(), "GET", "/health").status, 200);
}

// The fields of a trailer count with the header's towards the field limit.
TEST_F(ConnectionLimitsTest, TrailerFieldsCountTowardsTheFieldLimit) {
  testing::TestHttpServer server{http_router(nullptr, settings_over(keychain))};
  const std::string head =
      "POST /auth/access-token HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/json\r\n"
      "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\nd\r\n{\"token\":\"t\"}\r\n0\r\n";
  for (const auto& [trailer_fields, status] : {std::pair{10, 200}, std::pair{150, 431}}) {
    SCOPED_TRACE(trailer_fields);
    RawClient client(server.port());
    std::string request = head;
    for (int i = 0; i < trailer_fields; ++i) request += "t:\r\n";
    ASSERT_TRUE(client.send(request + "\r\n"));
    EXPECT_EQ(client.status(), status) << client.received().substr(0, 200);
  }
}

TEST_F(ConnectionLimitsTest, AFailingHandlerAnswers500AndTheServerGoesOn) {
  Router router(settings_over(keychain));
  router.add("GET", "/health", [](const Request&, const nlohmann::json&) { return health_handler(); });
  router.add("GET", "/fails", [](const Request&, const nlohmann::json&) -> Response {
    throw std::runtime_error("handler failed");
  });
  testing::TestHttpServer server{std::move(router)};
  EXPECT_EQ(testing::send_request(server.port(), "GET", "/fails").status, 500);
  EXPECT_EQ(testing::send_request(server.port(), "GET", "/health").status, 200);
}

TEST_F(ConnectionLimitsTest, IdleAndDawdlingConnectionsAreClosed) {
  ServerSettings settings{
      .io_threads = 2, .handler_threads = 2, .idle_timeout = 300ms, .header_timeout = 800ms, .body_timeout = 800ms};
  testing::TestHttpServer server{http_router(nullptr, settings_over(keychain)), settings};
  const std::string health = "GET /health HTTP/1.1\r\nHost: localhost\r\n\r\n";
  const std::string token_head =
      "POST /auth/access-token HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/json\r\n";
  const struct Case {
    std::string name;
    std::string sent;  // at once, after connecting
    bool answered;     // the sent request is answered first
    std::string drip;  // then one byte every 100 ms, each pause shorter than the idle timeout
    milliseconds at_least;
  } cases[] = {
      {"never sends a byte", "", false, "", 250ms},
      {"kept alive after an answer", health, true, "", 250ms},
      {"header sent too slowly", "GET /health HTTP/1.1\r\n", false, "X-Slow: " + std::string(200, 's'), 700ms},
      {"body stalls", token_head + "Content-Length: 20\r\n\r\n{\"tok", false, "", 250ms},
      {"body sent too slowly", token_head + "Content-Length: 212\r\n\r\n{\"token\":\"", false,
       std::string(200, 'b') + "\"}", 700ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawClient client(server.port());
    ASSERT_TRUE(client.send(c.sent));
    if (c.answered) {
      EXPECT_EQ(client.status(), 200);
    }
    const auto start = Clock::now();
    EXPECT_TRUE(client.ends_within(5s, c.drip));
    EXPECT_GE(Clock::now() - start, c.at_least);
  }
}

// A connection's deadline is watched from the moment its read starts, also
// when a later deadline of it was being watched already: a header timeout
// far shorter than the idle timeout still holds.
TEST_F(ConnectionLimitsTest, AShortHeaderTimeoutHoldsUnderALongIdleOne) {
  ServerSettings settings{.io_threads = 1, .handler_threads = 2, .idle_timeout = 60s, .header_timeout = 300ms};
  testing::TestHttpServer server{http_router(nullptr, settings_over(keychain)), settings};
  RawClient client(server.port());
  // The idle wait comes first; the header then arrives one byte at a time.
  std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(client.send("GET /health HTTP/1.1\r\n"));
  const auto start = Clock::now();
  EXPECT_TRUE(client.ends_within(10s, "X-Slow: " + std::string(200, 's')));
  EXPECT_GE(Clock::now() - start, 250ms);
}

TEST_F(ConnectionLimitsTest, ConnectionsPastTheCapAre503) {
  ServerSettings settings{.io_threads = 2, .handler_threads = 2, .max_connections = 4};
  testing::TestHttpServer server{http_router(nullptr, settings_over(keychain)), settings};
  std::vector<std::unique_ptr<RawClient>> held;
  for (int i = 0; i < 4; ++i) held.push_back(std::make_unique<RawClient>(server.port()));

  RawClient refused(server.port());
  refused.send("GET /health HTTP/1.1\r\nHost: localhost\r\n\r\n");
  EXPECT_EQ(refused.status(), 503);
  EXPECT_TRUE(refused.ends_within(5s));

  // Once the server has seen one of them go, a new connection is served.
  held.front()->close();
  int status = 0;
  for (const auto deadline = Clock::now() + 5s; status != 200 && Clock::now() < deadline;) {
    RawClient next(server.port());
    next.send("GET /health HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
    status = next.status();
    if (status != 200) std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(status, 200);
}

// After a request the I/O threads poll for a while and then sleep: an idle
// server takes no processor time, the next request wakes it, and it stops
// at once also while its threads still poll.
TEST_F(ConnectionLimitsTest, IoThreadsPollAfterWorkThenSleep) {
  const auto cpu_time = [] {
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
  };
  const struct Case {
    std::string name;
    std::chrono::microseconds poll_before_sleep;
    bool idles_within_the_test;
  } cases[] = {
      {"never polls", 0us, true},
      {"the default", ServerSettings{}.poll_before_sleep, true},
      {"polls for 20 ms", 20ms, true},
      {"still polling when stopped", 60s, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto start = Clock::now();
    {
      ServerSettings settings{.io_threads = 2, .poll_before_sleep = c.poll_before_sleep, .handler_threads = 2};
      testing::TestHttpServer server{http_router(nullptr, settings_over(keychain)), settings};
      EXPECT_EQ(testing::send_request(server.port(), "GET", "/health").status, 200);
      if (c.idles_within_the_test) {
        std::this_thread::sleep_for(100ms);
        const auto before = cpu_time();
        std::this_thread::sleep_for(200ms);
        EXPECT_LT(cpu_time() - before, 20ms);
        EXPECT_EQ(testing::send_request(server.port(), "GET", "/health").status, 200);
      }
    }
    EXPECT_LT(Clock::now() - start, 5s);
  }
}

}  // namespace
}  // namespace corvane::http_server
