#include "util/tcp_ends.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "util/io_error.hpp"

namespace corvane::util {
namespace {

constexpr std::array<uint8_t, 12> kV4MappedPrefix{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

TcpEndpoint endpoint_of(const sockaddr_storage& storage) {
  if (storage.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(storage);
    return tcp_endpoint(v6.sin6_addr.s6_addr, 16, ntohs(v6.sin6_port));
  }
  const auto& v4 = reinterpret_cast<const sockaddr_in&>(storage);
  return tcp_endpoint(reinterpret_cast<const uint8_t*>(&v4.sin_addr), 4, ntohs(v4.sin_port));
}

}  // namespace

bool TcpEndpoint::is_v4() const { return std::equal(kV4MappedPrefix.begin(), kV4MappedPrefix.end(), address.begin()); }

std::string TcpEndpoint::to_string() const {
  char text[INET6_ADDRSTRLEN] = {};
  if (is_v4()) {
    ::inet_ntop(AF_INET, address.data() + 12, text, sizeof text);
    return std::string(text) + ":" + std::to_string(port);
  }
  ::inet_ntop(AF_INET6, address.data(), text, sizeof text);
  return "[" + std::string(text) + "]:" + std::to_string(port);
}

TcpEndpoint tcp_endpoint(const uint8_t* address, size_t size, uint16_t port) {
  TcpEndpoint end;
  end.port = port;
  if (size == 4) {
    std::copy(kV4MappedPrefix.begin(), kV4MappedPrefix.end(), end.address.begin());
    std::memcpy(end.address.data() + 12, address, 4);
  } else {
    std::memcpy(end.address.data(), address, std::min<size_t>(size, 16));
  }
  return end;
}

Result<TcpEnds, std::string> tcp_ends(int fd) {
  sockaddr_storage ours{};
  sockaddr_storage peer{};
  socklen_t ours_size = sizeof ours;
  socklen_t peer_size = sizeof peer;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&ours), &ours_size) != 0 ||
      ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_size) != 0) {
    return err("the connection has no peer: " + os_error_text(errno));
  }
  const auto is_ip = [](const sockaddr_storage& s) { return s.ss_family == AF_INET || s.ss_family == AF_INET6; };
  if (!is_ip(ours) || !is_ip(peer)) return err(std::string("the connection is not over TCP/IP"));
  return TcpEnds{endpoint_of(ours), endpoint_of(peer)};
}

}  // namespace corvane::util
