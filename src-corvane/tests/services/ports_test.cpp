/*
 * Tests find_available_port against sockets the test itself holds on loopback ports, checking both
 * the port it returns and the exact standard-error lines it prints. Held opens a TCP socket on
 * IPv4 or IPv6 loopback, binds it, optionally listens, and frees the port when it is destroyed.
 * Before each test, PortSearchTest picks a random block of eight ports that both address families
 * can bind, and search captures stderr around one call. The cases cover a listener on either
 * address, a socket that is bound but not listening, the last port of a range, a range with no
 * free port, and a search that leaves nothing reserved.
 */
#include "services/ports.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace corvane::services {
namespace {

// A socket the test holds on a loopback port: listening, or only bound.
class Held {
 public:
  Held(bool v6, uint16_t port, bool listening) : fd_(::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0)) {
    sockaddr_storage address{};
    // Exactly one branch sets this, to the size of that family's address struct, which bind needs
    // to read the right layout.
    socklen_t length;
    if (v6) {
      auto* a = reinterpret_cast<sockaddr_in6*>(&address);
      a->sin6_family = AF_INET6;
      a->sin6_port = htons(port);
      a->sin6_addr = in6addr_loopback;
      length = sizeof *a;
    } else {
      auto* a = reinterpret_cast<sockaddr_in*>(&address);
      a->sin_family = AF_INET;
      a->sin_port = htons(port);
      a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      length = sizeof *a;
    }
    // The && chain stops at the first failure: a failed socket skips bind, and listen is tried
    // only when asked for, so ok_ is true only if every requested step succeeded.
    ok_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
          (!listening || ::listen(fd_, 8) == 0);
  }
  // Ports are released by scope, so a Held leaving its block makes the port bindable again for
  // later searches.
  ~Held() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return ok_; }

 private:
  int fd_;
  bool ok_ = false;
};

class PortSearchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Port 0 lets the kernel choose any free port, so this only checks that ::1 can be bound at
    // all; the temporary closes at once.
    if (!Held(true, 0, false).ok()) GTEST_SKIP() << "no IPv6 loopback on this host";
    // A block of ports that nothing else uses right now, away from the
    // ports the backend's own searches start at.
    std::mt19937 random(std::random_device{}());
    for (int attempt = 0; attempt < 50; ++attempt) {
      base_ = static_cast<uint16_t>(std::uniform_int_distribution<int>(20000, 30000)(random));
      bool free = true;
      for (uint16_t p = base_; p < base_ + 8 && free; ++p) {
        free = Held(false, p, false).ok() && Held(true, p, false).ok();
      }
      if (free) return;
    }
    FAIL() << "no free block of ports";
  }

  // Runs the search and returns its result and its standard-error lines.
  std::optional<uint16_t> search(uint16_t start, std::vector<std::string>& lines, PortSearchOptions options = {}) {
    ::testing::internal::CaptureStderr();
    auto port = find_available_port(start, options);
    std::istringstream out(::testing::internal::GetCapturedStderr());
    lines.clear();
    for (std::string line; std::getline(out, line);) lines.push_back(line);
    return port;
  }

  // Decimal text of base_+offset for building expected messages; with base_ 24000, p(1) is
  // "24001".
  std::string p(int offset) const { return std::to_string(base_ + offset); }

  uint16_t base_ = 0;
};

TEST_F(PortSearchTest, ListenerOnEitherLoopbackAddressMakesThePortBusy) {
  for (bool v6 : {false, true}) {
    // The listener only lives for this iteration, so the IPv6 round starts with the port free
    // again.
    Held held(v6, base_, /*listening=*/true);
    ASSERT_TRUE(held.ok());
    std::vector<std::string> lines;
    EXPECT_EQ(search(base_, lines), base_ + 1);
    const std::string address = v6 ? "[::1]:" + p(0) : "127.0.0.1:" + p(0);
    EXPECT_EQ(lines, (std::vector<std::string>{"Starting port search from port " + p(0),
                                               "Port " + p(0) + " is in use (connection succeeded to " + address + ")",
                                               "Found available port " + p(1)}));
  }
}

TEST_F(PortSearchTest, BoundButNotListeningFailsTheBindTest) {
  for (bool v6 : {false, true}) {
    // Bound without listening refuses connections, so the search falls through to its own bind
    // test, and that bind reports the address as in use.
    Held held(v6, base_, /*listening=*/false);
    ASSERT_TRUE(held.ok());
    std::vector<std::string> lines;
    EXPECT_EQ(search(base_, lines), base_ + 1);
    ASSERT_EQ(lines.size(), 3u);
    const std::string text = v6 ? "[::1]:" + p(0) : "127.0.0.1:" + p(0);
    EXPECT_EQ(lines[1], "Port " + p(0) + " unavailable on " + text +
                            " (bind failed: Address already in use (os error 98))");
  }
}

TEST_F(PortSearchTest, LastCandidateCountsAndAFullRangeFindsNothing) {
  std::vector<std::unique_ptr<Held>> held;
  // Holds base_, base_+1 and base_+2 as listeners, on IPv4 for even i and IPv6 for i = 1, so both
  // families are exercised.
  for (int i = 0; i < 3; ++i) held.push_back(std::make_unique<Held>(i % 2 == 1, base_ + i, true));
  std::vector<std::string> lines;
  // With option 3 the candidates run from base_ to base_+3, so the last one is still tried and
  // found. With option 2 they stop at base_+2, all busy: five lines, the start line, three busy
  // lines and the final one.
  EXPECT_EQ(search(base_, lines, PortSearchOptions{3}), base_ + 3);

  EXPECT_EQ(search(base_, lines, PortSearchOptions{2}), std::nullopt);
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines.back(), "Reached maximum port search range, no open port found between " + p(0) + " and " + p(2));
}

TEST_F(PortSearchTest, SearchReservesNothing) {
  std::vector<std::string> lines;
  // The first search finds base_ free, and a second search finds it again, which would fail if the
  // first had kept a socket open.
  const auto first = search(base_, lines);
  ASSERT_EQ(first, base_);
  EXPECT_EQ(search(base_, lines), first);
  EXPECT_TRUE(Held(false, base_, true).ok());
  EXPECT_TRUE(Held(true, base_, true).ok());
}

}  // namespace
}  // namespace corvane::services
