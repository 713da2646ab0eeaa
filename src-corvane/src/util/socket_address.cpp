/*
 * Parses a numeric address as IPv4 first, then IPv6, and fills a zeroed sockaddr_storage with the
 * family, the port in network byte order and that family's address length.
 */
#include "util/socket_address.hpp"

#include <arpa/inet.h>

namespace corvane::util {

std::optional<SocketAddress> socket_address(const std::string& address, uint16_t port) {
  SocketAddress result;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&result.storage);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&result.storage);
  if (::inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    // size tells the socket calls how many bytes of storage make up the address.
    result.size = sizeof *v4;
  } else if (::inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    result.size = sizeof *v6;
  } else {
    return std::nullopt;
  }
  return result;
}

}  // namespace corvane::util
