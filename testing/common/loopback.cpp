#include "common/loopback.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace corvane::testing {

LoopbackListener listen_on_loopback() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 64) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    if (fd >= 0) ::close(fd);
    throw std::runtime_error("a test server cannot listen on 127.0.0.1");
  }
  return LoopbackListener{fd, ntohs(address.sin_port)};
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
