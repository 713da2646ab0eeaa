#pragma once
// Loopback sockets for the fake servers of tests.

#include <cstdint>

namespace corvane::testing {

struct LoopbackListener {
  int fd;
  uint16_t port;
};

// A TCP socket (close-on-exec) listening on 127.0.0.1 at a port the kernel
// picks; throws std::runtime_error when there is none to be had.
LoopbackListener listen_on_loopback();

}  // namespace corvane::testing
