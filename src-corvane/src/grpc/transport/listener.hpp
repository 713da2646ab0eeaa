#pragma once
// The gRPC server's listening socket and its accept loop. The library's own
// listener stops accepting for good the first time accept() finds no free
// descriptor, although the descriptors come back at once; this loop pauses
// and tries again instead, so that connections that arrived meanwhile (they
// wait in the socket's backlog) are taken as soon as a descriptor is free.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "util/result.hpp"

namespace corvane::grpc_server::transport {

// How long the loop waits before it tries again when the process or the
// system has no descriptor (or no memory) for a new connection.
inline constexpr std::chrono::milliseconds ACCEPT_RETRY_PAUSE{20};

class Listener {
 public:
  // Listens on `address` ("<IPv4 address>:<port>"; port 0 lets the system
  // pick), exclusively: an address another socket listens on fails. The
  // error is the operating system's text and code.
  static Result<std::unique_ptr<Listener>, std::string> bind(std::string_view address,
                                                             std::chrono::milliseconds retry_pause = ACCEPT_RETRY_PAUSE);
  // Stops the loop and closes the socket.
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  uint16_t port() const { return port_; }

  // Accepts on a thread of its own until stop(). Each connection's
  // descriptor (non-blocking, close-on-exec) goes to `take`, which owns it
  // from then on. Called at most once.
  void start(std::function<void(int fd)> take);

  // Stops accepting, waits for the loop to end and closes the socket, so
  // that a client connecting from then on is refused at once instead of
  // waiting in the backlog for an accept that never comes. No `take` runs
  // after it returns. Safe from any thread except the loop's own, and more
  // than once.
  void stop();

 private:
  Listener(int socket, int wake, uint16_t port, std::chrono::milliseconds retry_pause);
  void run();

  // Closed by stop().
  int socket_;
  // Written once by stop(): wakes the loop's poll so that it ends.
  const int wake_;
  const uint16_t port_;
  const std::chrono::milliseconds retry_pause_;
  std::function<void(int fd)> take_;
  std::thread loop_;
  std::once_flag stopped_;
};

}  // namespace corvane::grpc_server::transport
