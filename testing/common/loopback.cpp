#include "common/loopback.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace corvane::testing {

namespace {

sockaddr_in loopback_address(uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  return address;
}

// Binds 127.0.0.1:<port> without listening; -1 when the port is taken.
int bind_loopback(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const sockaddr_in address = loopback_address(port);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

LoopbackListener listen_on_loopback() {
  const int fd = bind_loopback(0);
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (fd < 0 || ::listen(fd, 64) != 0 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    if (fd >= 0) ::close(fd);
    throw std::runtime_error("a test server cannot listen on 127.0.0.1");
  }
  return LoopbackListener{fd, ntohs(address.sin_port)};
}

int listen_on_loopback_at(uint16_t port) {
  const int fd = bind_loopback(port);
  if (fd >= 0 && ::listen(fd, 4) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

int connect_to_loopback(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const sockaddr_in address = loopback_address(port);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

namespace {

int loopback_socket(const std::string& address, uint16_t port, bool listening) {
  addrinfo hints{};
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV | (listening ? AI_PASSIVE : 0);
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(address.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return -1;
  int fd = ::socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const bool ok = fd >= 0 && (listening ? ::bind(fd, found->ai_addr, found->ai_addrlen) == 0 && ::listen(fd, 16) == 0
                                        : ::connect(fd, found->ai_addr, found->ai_addrlen) == 0);
  if (fd >= 0 && !ok) {
    ::close(fd);
    fd = -1;
  }
  ::freeaddrinfo(found);
  return fd;
}

}  // namespace

int listen_on_loopback_at(const std::string& address, uint16_t port) { return loopback_socket(address, port, true); }

int connect_to_loopback(const std::string& address, uint16_t port) { return loopback_socket(address, port, false); }

bool has_ipv6_loopback() {
  const int fd = listen_on_loopback_at("::1", 0);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

uint16_t free_port_at_both_loopbacks() {
  const bool ipv6 = has_ipv6_loopback();
  while (true) {
    const LoopbackListener v4 = listen_on_loopback();
    const int v6 = ipv6 ? listen_on_loopback_at("::1", v4.port) : -1;
    ::close(v4.fd);
    if (v6 >= 0) ::close(v6);
    if (!ipv6 || v6 >= 0) return v4.port;
  }
}

PortRun free_port_run(uint16_t count) {
  // Above the well-known and common service ports, below the ephemeral range
  // (32768 by default) and the end-to-end walk's ports (27310 and up).
  constexpr uint16_t kLowest = 10000;
  constexpr uint16_t kHighest = 27000;
  if (count == 0 || count > kHighest - kLowest) throw std::invalid_argument("free_port_run: bad count");
  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<uint32_t> first_port(kLowest, kHighest - count);
  for (int attempt = 0; attempt < 100; ++attempt) {
    const auto first = static_cast<uint16_t>(first_port(random));
    // Each port is held until the whole run has been tried, then let go.
    std::vector<int> held;
    for (uint32_t port = first; port < uint32_t{first} + count; ++port) {
      const int fd = bind_loopback(static_cast<uint16_t>(port));
      if (fd < 0) break;
      held.push_back(fd);
    }
    const bool whole = held.size() == count;
    for (int fd : held) ::close(fd);
    if (whole) return PortRun{first, static_cast<uint16_t>(first + count - 1)};
  }
  throw std::runtime_error("no run of free ports on 127.0.0.1");
}

LoopbackAcceptor::LoopbackAcceptor(std::function<void(int fd)> serve)
    : serve_(std::move(serve)), listener_(listen_on_loopback()), thread_([this] { accept_until_stopped(); }) {}

LoopbackAcceptor::~LoopbackAcceptor() {
  stopping_ = true;
  ::shutdown(listener_.fd, SHUT_RDWR);
  thread_.join();
  ::close(listener_.fd);
}

void LoopbackAcceptor::accept_until_stopped() {
  while (!stopping_) {
    pollfd ready{listener_.fd, POLLIN, 0};
    if (::poll(&ready, 1, 50) <= 0) continue;
    const int fd = ::accept4(listener_.fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) serve_(fd);
  }
}

}  // namespace corvane::testing
