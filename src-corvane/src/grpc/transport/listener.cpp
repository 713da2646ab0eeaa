#include "grpc/transport/listener.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <optional>

#include "util/io_error.hpp"
#include "util/logging.hpp"
#include "util/peer_user.hpp"

namespace corvane::grpc_server::transport {
namespace {

constexpr char LOG_TARGET[] = "corvane::server";

// Failures that concern the one connection accept() was taking (it went
// away, or the network reported an error for it): the next one may be taken
// at once. Every other failure (no descriptor, no memory, anything
// unforeseen) pauses the loop, which never gives up.
bool concerns_one_connection(int error_number) {
  switch (error_number) {
    case EINTR:
    case ECONNABORTED:
    case EPROTO:
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH:
    case EPERM:
      return true;
    default:
      return false;
  }
}

std::optional<sockaddr_in> parse_address(std::string_view address) {
  const size_t colon = address.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string host(address.substr(0, colon));
  const std::string_view digits = address.substr(colon + 1);
  uint16_t port = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  sockaddr_in parsed{};
  parsed.sin_family = AF_INET;
  parsed.sin_port = htons(port);
  if (::inet_pton(AF_INET, host.c_str(), &parsed.sin_addr) != 1) return std::nullopt;
  return parsed;
}

}  // namespace

Result<std::unique_ptr<Listener>, std::string> Listener::bind(std::string_view address,
                                                              std::chrono::milliseconds retry_pause) {
  const std::optional<sockaddr_in> endpoint = parse_address(address);
  if (!endpoint) return err(os_error_text(EINVAL));
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return err(os_error_text(errno));
  // Reuse lets a restarted backend bind while connections of the previous
  // one linger; without SO_REUSEPORT the address still belongs to one
  // listener, so a second backend fails to bind rather than share the port.
  const int on = 1;
  sockaddr_in bound = *endpoint;
  socklen_t length = sizeof bound;
  if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
      ::bind(fd, reinterpret_cast<const sockaddr*>(&bound), sizeof bound) != 0 || ::listen(fd, SOMAXCONN) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) != 0) {
    const int failure = errno;
    ::close(fd);
    return err(os_error_text(failure));
  }
  const int wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wake < 0) {
    const int failure = errno;
    ::close(fd);
    return err(os_error_text(failure));
  }
  return std::unique_ptr<Listener>(new Listener(fd, wake, ntohs(bound.sin_port), retry_pause));
}

Listener::Listener(int socket, int wake, uint16_t port, std::chrono::milliseconds retry_pause)
    : socket_(socket), wake_(wake), port_(port), retry_pause_(retry_pause) {}

Listener::~Listener() {
  stop();
  ::close(wake_);
}

void Listener::start(std::function<void(int fd)> take) {
  take_ = std::move(take);
  loop_ = std::thread([this] { run(); });
}

void Listener::stop() {
  std::call_once(stopped_, [this] {
    const uint64_t one = 1;
    // An eventfd's counter cannot overflow from one write.
    (void)!::write(wake_, &one, sizeof one);
    if (loop_.joinable()) loop_.join();
    ::close(socket_);
    socket_ = -1;
  });
}

void Listener::run() {
  pollfd watched[2] = {{socket_, POLLIN, 0}, {wake_, POLLIN, 0}};
  bool pausing = false;
  for (;;) {
    // While pausing the socket is still readable (the connection waits in
    // the backlog), so only the wake-up or the pause's end is waited for.
    watched[0].events = pausing ? 0 : POLLIN;
    const int timeout = pausing ? static_cast<int>(retry_pause_.count()) : -1;
    if (::poll(watched, 2, timeout) < 0) {
      // Only a lack of memory makes poll() fail here; wait for some.
      if (errno != EINTR) std::this_thread::sleep_for(retry_pause_);
      continue;
    }
    if (watched[1].revents != 0) return;
    const bool was_pausing = pausing;
    pausing = false;
    for (;;) {
      const int fd = ::accept4(socket_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd >= 0) {
        // Any user of the machine can reach the port, and the service hands
        // out the user's sign-in tokens and runs code as the user.
        if (!util::admit_same_user(fd, "gRPC server", LOG_TARGET)) {
          ::close(fd);
          continue;
        }
        // HTTP/2 frames are small and each is waited for.
        const int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        take_(fd);
        continue;
      }
      const int failure = errno;
      if (failure == EAGAIN || failure == EWOULDBLOCK) break;
      if (concerns_one_connection(failure)) continue;
      if (!was_pausing) {
        CORVANE_WARN(LOG_TARGET, "gRPC server cannot take a connection now: ", os_error_text(failure),
                     "; trying again every ", retry_pause_.count(), " ms");
      }
      pausing = true;
      break;
    }
  }
}

}  // namespace corvane::grpc_server::transport
