#pragma once
// Loopback sockets for the fake servers of tests.

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

namespace corvane::testing {

struct LoopbackListener {
  int fd;
  uint16_t port;
};

// A TCP socket (close-on-exec) listening on 127.0.0.1 at a port the kernel
// picks; throws std::runtime_error when there is none to be had.
LoopbackListener listen_on_loopback();

// A socket (close-on-exec) listening on 127.0.0.1:<port>, or -1 when the
// port is taken; for tests that occupy a fixed port.
int listen_on_loopback_at(uint16_t port);

// A socket connected to 127.0.0.1:<port>, or -1 when nothing listens there.
int connect_to_loopback(uint16_t port);

// The same at a numeric loopback address of either family, "127.0.0.1" or
// "::1", as another local program would hold or reach it: -1 also where
// the machine lacks the address.
int listen_on_loopback_at(const std::string& address, uint16_t port);
int connect_to_loopback(const std::string& address, uint16_t port);

// Whether something can listen at [::1]: some machines (and containers)
// have no IPv6 loopback.
bool has_ipv6_loopback();

// A port that nothing listened on when it returned, at 127.0.0.1 nor at
// [::1] (where the machine has it).
uint16_t free_port_at_both_loopbacks();

// The first and last of `count` consecutive ports on 127.0.0.1 that were all
// free when it returned, for code that searches a range of ports itself. The
// run lies below the kernel's ephemeral range, where no port-0 listener or
// outgoing connection of a test running beside can land on it, and starts at
// a random port, so that two tests asking at once get different runs; only a
// program binding fixed ports can still take one. Throws std::runtime_error
// when no free run turns up.
struct PortRun {
  uint16_t first;
  uint16_t last;
};
PortRun free_port_run(uint16_t count);

// A listener from listen_on_loopback whose connections are accepted on a
// thread of its own and served one at a time: `serve` gets each connected
// socket and owns it. Destruction stops accepting and waits for the thread.
class LoopbackAcceptor {
 public:
  explicit LoopbackAcceptor(std::function<void(int fd)> serve);
  ~LoopbackAcceptor();
  LoopbackAcceptor(const LoopbackAcceptor&) = delete;
  LoopbackAcceptor& operator=(const LoopbackAcceptor&) = delete;

  uint16_t port() const { return listener_.port; }

 private:
  void accept_until_stopped();

  std::function<void(int fd)> serve_;
  LoopbackListener listener_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace corvane::testing
