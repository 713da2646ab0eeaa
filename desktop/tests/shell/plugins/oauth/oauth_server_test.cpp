// The sign-in redirect server, reached the way a browser reaches it: a plain
// HTTP request to 127.0.0.1. It takes the first free port of the list, hands
// the full URL of the redirect that carries the sign-in's state on, shows
// the return page, and frees the port when cancelled. Requests without that
// state are refused and change nothing.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <thread>
#include <filesystem>

#include "common/loopback.hpp"
#include "common/other_user.hpp"
#include "shell/plugins/oauth/oauth_server.hpp"
#include "shell/plugins/plugins.hpp"
#include "support/fake_shell.hpp"
#include "util/logging.hpp"

namespace velmora_studio_lib::shell::plugins::oauth {
namespace {

using corvane::testing::connect_to_loopback;
using corvane::testing::has_ipv6_loopback;

constexpr const char* kNoIpv6 = "this machine has no IPv6 loopback address (::1), so nothing can listen there";

// The raw answer to one GET at <address>:<port>, or nullopt when nothing
// listens.
std::optional<std::string> get(uint16_t port, const std::string& target, const std::string& address = "127.0.0.1") {
  const int fd = connect_to_loopback(address, port);
  if (fd < 0) return std::nullopt;
  // A server that never answers fails the test instead of hanging it.
  const timeval limit{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  const std::string request = "GET " + target + " HTTP/1.1\r\nHost: localhost:" + std::to_string(port) +
                              "\r\nUser-Agent: test\r\n\r\n";
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string answer;
  char buffer[4096];
  ssize_t n;
  while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) answer.append(buffer, static_cast<size_t>(n));
  ::close(fd);
  return answer;
}

uint16_t free_port() {
  const auto listener = corvane::testing::listen_on_loopback();
  ::close(listener.fd);
  return listener.port;
}

class Urls {
 public:
  void add(const std::string& url) {
    std::lock_guard lock(mutex_);
    urls_.push_back(url);
    changed_.notify_all();
  }
  std::vector<std::string> wait_for(size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(5), [&] { return urls_.size() >= count; });
    return urls_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> urls_;
};

constexpr const char* kState = "Zk3-q_9Lm2xP0aR7vT4y";

Expected expected_at(const std::string& path = "/callback") { return Expected{kState, path}; }

size_t thread_count() {
  size_t count = 0;
  for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task")) ++count;
  return count;
}

TEST(OAuthServerTest, ReceivesTheRedirectOnTheFirstFreePortUntilCancelled) {
  Urls urls;
  OAuthServers servers([&](const std::string& url) { urls.add(url); });
  const auto taken = corvane::testing::listen_on_loopback();  // someone else's port
  const uint16_t wanted = free_port();

  const auto port = servers.start({taken.port, wanted}, expected_at());
  ASSERT_TRUE(port.ok()) << port.error();
  EXPECT_EQ(*port, wanted);

  // A connection the browser opened ahead and never uses holds nothing up.
  const int idle = connect_to_loopback(*port);
  ASSERT_GE(idle, 0);
  const auto started = std::chrono::steady_clock::now();
  const auto page = get(*port, std::string("/callback?code=c0de&state=") + kState);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
  ::close(idle);
  ASSERT_TRUE(page.has_value());
  EXPECT_TRUE(page->starts_with("HTTP/1.1 200 OK\r\n")) << *page;
  EXPECT_NE(page->find("return to Velmora Studio"), std::string::npos);
  EXPECT_EQ(urls.wait_for(1), std::vector<std::string>{"http://localhost:" + std::to_string(*port) +
                                                        "/callback?code=c0de&state=" + kState});

  // The browser's request for the page icon is no redirect.
  const auto icon = get(*port, "/favicon.ico");
  ASSERT_TRUE(icon.has_value());
  EXPECT_TRUE(icon->starts_with("HTTP/1.1 404")) << *icon;

  servers.cancel(*port);
  EXPECT_EQ(get(*port, "/callback?code=late"), std::nullopt);
  EXPECT_EQ(urls.wait_for(1).size(), 1u);
  servers.cancel(*port);  // cancelling again, or a port never used, does nothing
  servers.cancel(taken.port);

  // The port is free again for the next sign-in.
  const auto again = servers.start({wanted}, expected_at());
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(*again, wanted);
  ::close(taken.fd);
}

// Any local process or page may guess the port: what it sends without the
// sign-in's state (or elsewhere than the expected path) is refused, reaches
// no one, and leaves the server waiting for the real redirect.
TEST(OAuthServerTest, OnlyTheRedirectWithTheSignInsStateCounts) {
  Urls urls;
  OAuthServers servers([&](const std::string& url) { urls.add(url); });
  const auto port = servers.start({}, expected_at("/"));
  ASSERT_TRUE(port.ok()) << port.error();
  const std::string state = std::string("state=") + kState;
  for (const std::string& forged : std::vector<std::string>{"/?code=injected", "/?code=injected&state=", "/?code=injected&state=guess",
                                   "/?code=injected&state=" + std::string(kState) + "x",
                                   "/?code=injected&" + state + "&state=guess", "/other?code=injected&" + state,
                                   "/?code=injected&xstate=" + std::string(kState), "/?" + state + "x"}) {
    SCOPED_TRACE(forged);
    const auto refused = get(*port, forged);
    ASSERT_TRUE(refused.has_value());
    EXPECT_TRUE(refused->starts_with("HTTP/1.1 400")) << *refused;
    EXPECT_NE(refused->find("Not a sign-in of Velmora Studio"), std::string::npos);
  }
  // Percent-encoded and in another place among the parameters, still the state.
  const std::string real = "/?code=c0de&st%61te=" + std::string(kState).replace(3, 1, "%2D");
  const auto page = get(*port, real);
  ASSERT_TRUE(page.has_value());
  EXPECT_TRUE(page->starts_with("HTTP/1.1 200 OK\r\n")) << *page;
  EXPECT_EQ(urls.wait_for(1), std::vector<std::string>{"http://localhost:" + std::to_string(*port) + real});

  EXPECT_FALSE(expected_from_config({{"ports", {1}}}).ok());
  EXPECT_FALSE(expected_from_config({{"state", "short"}}).ok());
  EXPECT_FALSE(expected_from_config({{"state", kState}, {"path", "callback"}}).ok());
  EXPECT_EQ(expected_from_config({{"state", kState}}).value().path, "/");
}

// One server per sign-in, and a bounded number of connections per server:
// idle connections by the hundred cost no thread each, and a new sign-in
// stops the server of the one before.
TEST(OAuthServerTest, ThreadsAndServersStayBounded) {
  Urls urls;
  OAuthServers servers([&](const std::string& url) { urls.add(url); });
  const auto first = servers.start({}, expected_at());
  ASSERT_TRUE(first.ok());
  const size_t before = thread_count();
  std::vector<int> idle;
  for (int i = 0; i < 200; ++i) idle.push_back(connect_to_loopback(*first));
  // Each connection the server took is one it serves or one it closed; let
  // it take them all before counting.
  for (int fd : {idle.front(), idle.back()}) ASSERT_GE(fd, 0);
  const auto answered = get(*first, "/favicon.ico");
  EXPECT_LE(thread_count(), before + 8 + 1);
  for (int fd : idle) ::close(fd);
  (void)answered;

  for (int i = 0; i < 20; ++i) ASSERT_TRUE(servers.start({}, expected_at()).ok());
  EXPECT_LE(thread_count(), before + 1);
  EXPECT_EQ(get(*first, "/callback?state=" + std::string(kState)), std::nullopt);
}

// A local process that opens connections and sends nothing cannot hold the
// sign-in: the redirect gets through while fifty of them stay open, and
// each is closed once it has been idle for the limit.
TEST(OAuthServerTest, IdleConnectionsCannotHoldTheSignIn) {
  Urls urls;
  OAuthServers servers([&](const std::string& url) { urls.add(url); }, OAuthServers::kDefaultLifetime,
                       std::chrono::milliseconds(400));
  const auto port = servers.start({}, expected_at());
  ASSERT_TRUE(port.ok()) << port.error();
  std::vector<int> idle;
  for (int i = 0; i < 50; ++i) {
    idle.push_back(connect_to_loopback(*port));
    ASSERT_GE(idle.back(), 0);
  }
  const std::string redirect = "/callback?code=c0de&state=" + std::string(kState);
  const auto page = get(*port, redirect);
  ASSERT_TRUE(page.has_value());
  EXPECT_TRUE(page->starts_with("HTTP/1.1 200 OK\r\n")) << *page;
  EXPECT_EQ(urls.wait_for(1),
            std::vector<std::string>{"http://localhost:" + std::to_string(*port) + redirect});

  // Every one of them sees its end, none later than a few idle limits.
  const auto started = std::chrono::steady_clock::now();
  for (const int fd : idle) {
    pollfd ready{fd, POLLIN, 0};
    ASSERT_EQ(::poll(&ready, 1, 5000), 1) << "an idle connection stayed open";
    char byte;
    EXPECT_LE(::recv(fd, &byte, 1, 0), 0);
    ::close(fd);
  }
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
}

// A local process opening fresh connections in a loop, on one thread or
// on four, as fast as the machine lets it: each complete request still gets
// its answer within a second, as the browser following the redirect needs.
TEST(OAuthServerTest, ARequestIsAnsweredWithinASecondUnderAConnectionFlood) {
  for (const int flooders : {1, 4}) {
    SCOPED_TRACE(std::to_string(flooders) + " flooding threads");
    Urls urls;
    OAuthServers servers([&](const std::string& url) { urls.add(url); });
    const auto port = servers.start({}, expected_at());
    ASSERT_TRUE(port.ok()) << port.error();
    std::atomic<bool> stop{false};
    std::atomic<size_t> opened{0};
    std::vector<std::thread> flood;
    for (int i = 0; i < flooders; ++i) {
      flood.emplace_back([&] {
        while (!stop) {
          const int fd = connect_to_loopback(*port);
          if (fd >= 0) {
            ++opened;
            ::close(fd);
          }
        }
      });
    }
    // Under way before the first request.
    while (opened < 2000) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const std::string redirect = "/callback?code=c0de&state=" + std::string(kState);
    std::chrono::steady_clock::duration slowest{};
    for (int attempt = 0; attempt < 8; ++attempt) {
      const auto started = std::chrono::steady_clock::now();
      const auto page = get(*port, redirect);
      slowest = std::max(slowest, std::chrono::steady_clock::now() - started);
      ASSERT_TRUE(page.has_value());
      EXPECT_TRUE(page->starts_with("HTTP/1.1 200 OK\r\n")) << *page;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    stop = true;
    for (auto& thread : flood) thread.join();
    EXPECT_LT(slowest, std::chrono::seconds(1))
        << "slowest answer " << std::chrono::duration_cast<std::chrono::milliseconds>(slowest).count()
        << " ms, with " << opened << " connections opened";
    EXPECT_EQ(urls.wait_for(8).size(), 8u);
  }
}

// Another user's program may find the port and send the very redirect the
// browser would (it may have seen the authorization request's state in the
// process list or the browser's history): it is closed at either address
// without an answer and reaches no one, and the user's browser still gets
// through.
TEST(OAuthServerTest, AnotherUsersProgramIsClosedUnansweredAtEitherAddress) {
  std::string why_not;
  const auto other = corvane::testing::OtherUser::make(why_not);
  if (!other) GTEST_SKIP() << why_not;
  auto* log = corvane::log::capture();
  ASSERT_NE(log, nullptr);
  Urls urls;
  OAuthServers servers([&](const std::string& url) { urls.add(url); });
  const auto port = servers.start({}, expected_at());
  ASSERT_TRUE(port.ok()) << port.error();
  const std::string target = std::string("/callback?code=c0de&state=") + kState;
  const std::string request = "GET " + target + " HTTP/1.1\r\nHost: localhost:" + std::to_string(*port) + "\r\n\r\n";
  std::vector<std::string> addresses{"127.0.0.1"};
  if (has_ipv6_loopback()) addresses.push_back("::1");
  size_t delivered = 0;
  for (const auto& address : addresses) {
    SCOPED_TRACE(address);
    const int theirs = corvane::testing::connect_as(other->uid(), other->gid(), address, *port);
    ASSERT_GE(theirs, 0);
    const auto refused = corvane::testing::exchange(theirs, request, std::chrono::seconds(2));
    EXPECT_TRUE(refused.closed);
    EXPECT_EQ(refused.received, "");
    EXPECT_TRUE(log->contains("Refused a connection to the sign-in redirect server from " +
                              (address == "::1" ? "[::1]:" : address + ":")));

    const int ours = corvane::testing::connect_as(::geteuid(), ::getegid(), address, *port);
    ASSERT_GE(ours, 0);
    const auto answered = corvane::testing::exchange(ours, request, std::chrono::seconds(5));
    EXPECT_TRUE(answered.received.starts_with("HTTP/1.1 200 OK\r\n")) << answered.received;
    ++delivered;
    // Only the user's own redirect reached the page.
    EXPECT_EQ(urls.wait_for(delivered).size(), delivered);
  }
  EXPECT_TRUE(log->contains("its socket belongs to user " + std::to_string(other->uid())));
}

TEST(OAuthServerTest, StopsListeningAtItsTimeLimit) {
  OAuthServers servers([](const std::string&) {}, std::chrono::milliseconds(1));
  const auto port = servers.start({}, expected_at());
  ASSERT_TRUE(port.ok());
  for (int i = 0; i < 500 && get(*port, "/favicon.ico").has_value(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(get(*port, "/favicon.ico"), std::nullopt);
}

TEST(OAuthServerTest, FailsWhenEveryPortIsTaken) {
  OAuthServers servers([](const std::string&) {});
  const auto taken = corvane::testing::listen_on_loopback();
  const auto refused = servers.start({taken.port}, expected_at());
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().find(std::to_string(taken.port)), std::string::npos) << refused.error();
  ::close(taken.fd);
}

// The browser is sent to "localhost", which names both loopback addresses
// (the IPv6 one first): the server answers at each of them.
TEST(OAuthServerTest, AnswersAtBothLoopbackAddresses) {
  Urls urls;
  OAuthServers servers([&](const std::string& url) { urls.add(url); });
  const auto port = servers.start({corvane::testing::free_port_at_both_loopbacks()}, expected_at());
  ASSERT_TRUE(port.ok()) << port.error();
  const std::string redirect = "/callback?code=c0de&state=" + std::string(kState);
  const auto v4 = get(*port, redirect, "127.0.0.1");
  ASSERT_TRUE(v4.has_value());
  EXPECT_TRUE(v4->starts_with("HTTP/1.1 200 OK\r\n")) << *v4;
  if (!has_ipv6_loopback()) GTEST_SKIP() << kNoIpv6;
  const auto v6 = get(*port, redirect, "::1");
  ASSERT_TRUE(v6.has_value()) << "nothing listens at [::1]:" << *port;
  EXPECT_TRUE(v6->starts_with("HTTP/1.1 200 OK\r\n")) << *v6;
  EXPECT_EQ(urls.wait_for(2).size(), 2u);
}

// Another local program on the port at either address would get the
// browser's redirect, code and state: the start fails and says so, keeps
// neither address, and the next port of the list is taken instead.
TEST(OAuthServerTest, AProgramAtEitherLoopbackAddressOfThePortFailsTheStart) {
  const bool ipv6 = has_ipv6_loopback();
  for (const std::string address : {"127.0.0.1", "::1"}) {
    SCOPED_TRACE(address);
    if (address == "::1" && !ipv6) continue;
    const std::string other = address == "::1" ? "127.0.0.1" : "::1";
    const std::string shown = address == "::1" ? "[::1]" : address;
    const uint16_t squatted = corvane::testing::free_port_at_both_loopbacks();
    const int squatter = corvane::testing::listen_on_loopback_at(address, squatted);
    ASSERT_GE(squatter, 0);
    OAuthServers servers([](const std::string&) {});

    const auto refused = servers.start({squatted}, expected_at());
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "cannot receive the sign-in in this application: another program listens on " +
                                   shown + ":" + std::to_string(squatted) + ", where the browser returns to it. " +
                                   "Close that program and sign in again.");
    if (ipv6) {
      const int freed = corvane::testing::listen_on_loopback_at(other, squatted);
      EXPECT_GE(freed, 0) << "the server kept " << other << " of a port it could not have whole";
      if (freed >= 0) ::close(freed);
    }

    const uint16_t next = corvane::testing::free_port_at_both_loopbacks();
    const auto taken = servers.start({squatted, next}, expected_at());
    ASSERT_TRUE(taken.ok()) << taken.error();
    EXPECT_EQ(*taken, next);
    for (const std::string at : {"127.0.0.1", "::1"}) {
      if (at == "::1" && !ipv6) continue;
      const auto icon = get(next, "/favicon.ico", at);
      ASSERT_TRUE(icon.has_value()) << at;
      EXPECT_TRUE(icon->starts_with("HTTP/1.1 404")) << *icon;
    }
    ::close(squatter);
  }
  if (!ipv6) GTEST_SKIP() << kNoIpv6 << "; the IPv4 cases ran";
}

// Where the machine lacks one of the addresses, the server listens at the
// others: no program can listen at an address the machine does not have,
// and the browser finds the server at the one it has.
TEST(OAuthServerTest, AnAddressTheMachineLacksIsLeftOut) {
  Urls urls;
  OAuthServers servers([&](const std::string& url) { urls.add(url); }, OAuthServers::kDefaultLifetime,
                       OAuthServers::kDefaultIdleLimit, {"127.0.0.1", "::2"});
  const auto port = servers.start({}, expected_at());
  ASSERT_TRUE(port.ok()) << port.error();
  const auto page = get(*port, "/callback?code=c0de&state=" + std::string(kState));
  ASSERT_TRUE(page.has_value());
  EXPECT_TRUE(page->starts_with("HTTP/1.1 200 OK\r\n")) << *page;
}

TEST(OAuthServerTest, ReadsThePortsOfTheStartConfiguration) {
  EXPECT_EQ(ports_from_config({{"ports", {61234, 61235}}}).value_or({}), (std::vector<uint16_t>{61234, 61235}));
  EXPECT_EQ(ports_from_config(nlohmann::json::object()).value_or({1}), std::vector<uint16_t>{});
  for (const nlohmann::json& broken : {nlohmann::json{{"ports", 61234}}, nlohmann::json{{"ports", {0}}},
                                       nlohmann::json{{"ports", {70000}}}, nlohmann::json{{"ports", {"61234"}}}}) {
    EXPECT_FALSE(ports_from_config(broken).ok()) << broken.dump();
  }
}

// The commands the sign-in page calls: start with its configuration, the
// redirect as the "oauth://url" event, cancel by port.
TEST(OAuthPluginTest, StartsEmitsTheRedirectAndCancels) {
  testing::FakePluginHost host;
  auto plugin = plugins::oauth::init();
  host.attach(*plugin);
  const uint16_t wanted = free_port();

  const auto started =
      testing::call_plugin(*plugin, "start", {{"config", {{"ports", {wanted}}, {"state", kState}}}}).value();
  ASSERT_FALSE(started.rejected) << started.value;
  EXPECT_EQ(started.value, wanted);
  ASSERT_TRUE(get(wanted, "/callback?code=forged").has_value());
  ASSERT_TRUE(get(wanted, std::string("/?code=c0de&state=") + kState).has_value());
  const auto events = [&] { return host.fake_handle()->emitted("oauth://url"); };
  for (int i = 0; i < 200 && events().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(events().size(), 1u);
  EXPECT_EQ(events()[0].payload, "http://localhost:" + std::to_string(wanted) + "/?code=c0de&state=" + kState);

  const auto cancelled = testing::call_plugin(*plugin, "cancel", {{"port", wanted}}).value();
  EXPECT_FALSE(cancelled.rejected) << cancelled.value;
  EXPECT_EQ(get(wanted, "/callback?code=late"), std::nullopt);

  EXPECT_TRUE(testing::call_plugin(*plugin, "start", {{"config", {{"ports", {"61234"}}, {"state", kState}}}})
                  .value()
                  .rejected);
  const auto stateless = testing::call_plugin(*plugin, "start", {{"config", {{"ports", {wanted}}}}}).value();
  ASSERT_TRUE(stateless.rejected);
  EXPECT_EQ(stateless.value, "the OAuth server needs the sign-in's state (a text of at least 16 characters)");
  EXPECT_TRUE(testing::call_plugin(*plugin, "cancel", {{"port", 70000}}).value().rejected);
}

}  // namespace
}  // namespace velmora_studio_lib::shell::plugins::oauth
