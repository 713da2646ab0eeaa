#pragma once
// The two ends of a TCP connection, in one form for both address families.

#include <array>
#include <cstdint>
#include <string>

#include "util/result.hpp"

namespace corvane::util {

// One end of a TCP connection. The address is kept in IPv6 form, an IPv4
// address as ::ffff:a.b.c.d, so that ends seen through sockets of either
// family compare equal.
struct TcpEndpoint {
  std::array<uint8_t, 16> address{};
  uint16_t port = 0;

  bool operator==(const TcpEndpoint&) const = default;
  // An IPv4 address (written ::ffff:a.b.c.d in IPv6 form).
  bool is_v4() const;
  // "127.0.0.1:40000", "[::1]:40000".
  std::string to_string() const;
};

// The end at `address` (4 bytes for IPv4, 16 for IPv6, in network order).
TcpEndpoint tcp_endpoint(const uint8_t* address, size_t size, uint16_t port);

struct TcpEnds {
  TcpEndpoint ours;
  TcpEndpoint peer;
};

// The ends of connected socket `fd`; an error text when it has no peer (it
// was reset) or is no TCP/IP socket.
Result<TcpEnds, std::string> tcp_ends(int fd);

}  // namespace corvane::util
