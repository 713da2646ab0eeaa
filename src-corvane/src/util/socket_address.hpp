#pragma once
// A numeric IP address and a port in the form the socket calls take, for
// either family.

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <optional>
#include <string>

namespace corvane::util {

struct SocketAddress {
  sockaddr_storage storage{};
  socklen_t size = 0;

  // AF_INET or AF_INET6, for the socket to make.
  int family() const { return storage.ss_family; }
  const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&storage); }
};

// <address>:<port> for an IPv4 ("127.0.0.1") or IPv6 ("::1",
// "::ffff:127.0.0.1") address in text; none for anything else, a host name
// included, which would need a lookup.
std::optional<SocketAddress> socket_address(const std::string& address, uint16_t port);

}  // namespace corvane::util
