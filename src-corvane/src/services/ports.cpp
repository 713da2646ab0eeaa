#include "services/ports.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "util/io_error.hpp"
#include "util/stderr_line.hpp"

namespace corvane::services {

namespace {

// One loopback address of a candidate port, as text and as socket address.
struct Endpoint {
  std::string text;  // "127.0.0.1:9000", "[::1]:9000"
  sockaddr_storage address{};
  socklen_t length = 0;
};

Endpoint loopback(bool v6, uint16_t port) {
  Endpoint endpoint;
  if (v6) {
    endpoint.text = "[::1]:" + std::to_string(port);
    auto* a = reinterpret_cast<sockaddr_in6*>(&endpoint.address);
    a->sin6_family = AF_INET6;
    a->sin6_port = htons(port);
    a->sin6_addr = in6addr_loopback;
    endpoint.length = sizeof(sockaddr_in6);
  } else {
    endpoint.text = "127.0.0.1:" + std::to_string(port);
    auto* a = reinterpret_cast<sockaddr_in*>(&endpoint.address);
    a->sin_family = AF_INET;
    a->sin_port = htons(port);
    a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    endpoint.length = sizeof(sockaddr_in);
  }
  return endpoint;
}

class Socket {
 public:
  explicit Socket(int family) : fd_(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0)) {}
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// True when something accepted a connection within the timeout. Refusals,
// timeouts and every other failure mean nobody is listening there.
bool accepts_connections(const Endpoint& endpoint, std::chrono::milliseconds timeout) {
  Socket socket(endpoint.address.ss_family);
  if (socket.fd() < 0) return false;
  const int flags = ::fcntl(socket.fd(), F_GETFL);
  if (flags < 0 || ::fcntl(socket.fd(), F_SETFL, flags | O_NONBLOCK) != 0) return false;
  if (::connect(socket.fd(), reinterpret_cast<const sockaddr*>(&endpoint.address), endpoint.length) == 0) return true;
  if (errno != EINPROGRESS) return false;
  pollfd waiter{socket.fd(), POLLOUT, 0};
  int ready;
  do {
    ready = ::poll(&waiter, 1, static_cast<int>(timeout.count()));
  } while (ready < 0 && errno == EINTR);
  if (ready <= 0) return false;
  int error = 0;
  socklen_t size = sizeof error;
  return ::getsockopt(socket.fd(), SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
}

// Creates and closes a listener the ordinary way; the error number when
// that fails.
std::optional<int> bind_error(const Endpoint& endpoint) {
  Socket socket(endpoint.address.ss_family);
  if (socket.fd() < 0) return errno;
  const int reuse = 1;
  if (::setsockopt(socket.fd(), SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse) != 0) return errno;
  if (::bind(socket.fd(), reinterpret_cast<const sockaddr*>(&endpoint.address), endpoint.length) != 0) {
    return errno;
  }
  if (::listen(socket.fd(), 128) != 0) return errno;
  return std::nullopt;
}

// The machine has no such address: with IPv6 turned off [::1] does not
// exist (EADDRNOTAVAIL), without IPv6 its family does not (EAFNOSUPPORT).
// Nobody can listen there, so the port is nobody's there either.
bool address_missing(int error_number) { return error_number == EADDRNOTAVAIL || error_number == EAFNOSUPPORT; }

std::string bind_failed_line(uint16_t port, const Endpoint& endpoint, int error_number) {
  return "Port " + std::to_string(port) + " unavailable on " + endpoint.text +
         " (bind failed: " + os_error_text(error_number) + ")";
}

// Why port p is not available, written as its line; none when it is free.
std::optional<std::string> unavailable(uint16_t port, const PortSearchOptions& options) {
  const Endpoint endpoints[] = {loopback(false, port), loopback(true, port)};
  for (const auto& endpoint : endpoints) {
    if (accepts_connections(endpoint, options.connect_timeout)) {
      return "Port " + std::to_string(port) + " is in use (connection succeeded to " + endpoint.text + ")";
    }
  }
  std::optional<std::string> first_missing;
  bool listened = false;
  for (const auto& endpoint : endpoints) {
    const auto error = bind_error(endpoint);
    if (!error) {
      listened = true;
      continue;
    }
    if (!address_missing(*error)) return bind_failed_line(port, endpoint, *error);
    if (!first_missing) first_missing = bind_failed_line(port, endpoint, *error);
  }
  // Neither address exists: no port can be had on this machine's loopback.
  if (!listened) return first_missing;
  return std::nullopt;
}

}  // namespace

std::optional<uint16_t> find_available_port(uint16_t start, const PortSearchOptions& options) {
  util::stderr_line("Starting port search from port " + std::to_string(start));
  const uint32_t last = static_cast<uint32_t>(start) + options.range;
  for (uint32_t candidate = start; candidate <= last && candidate <= 65535; ++candidate) {
    const auto port = static_cast<uint16_t>(candidate);
    if (auto reason = unavailable(port, options)) {
      util::stderr_line(*reason);
      continue;
    }
    util::stderr_line("Found available port " + std::to_string(port));
    return port;
  }
  util::stderr_line("Reached maximum port search range, no open port found between " + std::to_string(start) + " and " +
              std::to_string(last));
  return std::nullopt;
}

}  // namespace corvane::services
