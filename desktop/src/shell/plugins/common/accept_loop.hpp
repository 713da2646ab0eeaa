#pragma once
// A listening socket served until the loop is destroyed, each connection on
// a thread of its own (a browser may open a connection it never uses, which
// must not hold up the one it does); and the socket reads and writes the
// loopback servers of the plugins share.

#include <chrono>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "shell/plugins/common/fd.hpp"
#include "util/result.hpp"

namespace velmora_studio_lib::shell::plugins::common {

class AcceptLoop {
 public:
  // What happens to a connection accepted while `max_connections` are
  // served: it is closed at once, or it takes the place of the one served
  // longest, whose reading ends (it reads the end of its input; what it
  // writes still goes out), so that peers which connect and send nothing
  // cannot keep a newcomer out.
  enum class WhenFull { CloseNewest, EndOldest };

  // `serve` gets each accepted connection (close-on-exec), which is closed
  // when it returns, and a descriptor that becomes readable once the loop is
  // stopping, for its reads to give up on. Connections are served at the
  // same time, so `serve` must be safe to run on several threads. At most
  // `max_connections` are served at once (a thread each); one beyond that is
  // handled as `when_full` says. At `until` (when given) the loop stops
  // accepting and closes the listener.
  using Serve = std::function<void(int fd, int stop_fd)>;
  static corvane::Result<std::unique_ptr<AcceptLoop>, std::string> start(
      Fd listener, Serve serve, std::size_t max_connections,
      std::optional<std::chrono::steady_clock::time_point> until = std::nullopt,
      WhenFull when_full = WhenFull::CloseNewest);
  // Stops accepting, wakes the reads that wait on the stop descriptor and
  // waits for the connections being served.
  ~AcceptLoop();
  AcceptLoop(const AcceptLoop&) = delete;
  AcceptLoop& operator=(const AcceptLoop&) = delete;

 private:
  AcceptLoop(Fd listener, Fd wake, Serve serve, std::size_t max_connections,
             std::optional<std::chrono::steady_clock::time_point> until, WhenFull when_full);
  void run();
  void end_oldest();

  // The served socket, closed by its thread under the lock once served, so
  // that the accepting thread never touches a descriptor number that may
  // already belong to something else.
  struct Socket {
    std::mutex mutex;
    Fd fd;
    bool done = false;
  };
  struct Connection {
    std::thread thread;
    std::shared_ptr<Socket> socket;
  };

  Fd listener_;
  Fd wake_;
  Serve serve_;
  std::size_t max_connections_;
  std::optional<std::chrono::steady_clock::time_point> until_;
  WhenFull when_full_;
  std::list<Connection> connections_;  // touched by the accepting thread only, oldest first
  std::thread thread_;
};

// Reads until `stop` finds what it needs in the data (it gets the data so
// far) or the peer closes its side; nullopt on an error, past `limit`
// bytes, at the deadline or once `stop_fd` (when given) is readable.
std::optional<std::string> read_until(int fd, std::chrono::steady_clock::time_point deadline, size_t limit,
                                      const std::function<bool(const std::string&)>& stop, int stop_fd = -1);

// Writes all of `data`; false when the peer is gone.
bool send_all(int fd, const std::string& data);

}  // namespace velmora_studio_lib::shell::plugins::common
