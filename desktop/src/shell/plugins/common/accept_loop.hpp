#pragma once
// Listening sockets served until the loop is destroyed, and the socket reads
// and writes the loopback servers of the plugins share. A connection gets a
// thread of its own once it has sent something (a browser may open a
// connection it never uses, which must not hold up the one it does); until
// then it only waits, without a thread, in a bounded queue.

#include <chrono>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "shell/plugins/common/fd.hpp"
#include "util/result.hpp"

namespace velmora_studio_lib::shell::plugins::common {

class AcceptLoop {
 public:
  using Clock = std::chrono::steady_clock;

  struct Limits {
    // Connections served at once, a thread each. One more that has sent
    // something takes the place of the one served longest, whose reading
    // ends (it reads the end of its input; what it writes still goes out),
    // so that peers which connect and hold cannot keep a newcomer out.
    std::size_t serving = 8;
    // Connections accepted that have sent nothing yet; one more closes the
    // one that has waited longest.
    std::size_t waiting = 64;
    // How long an accepted connection may stay silent before it is closed.
    std::chrono::milliseconds silence = std::chrono::seconds(3);
  };

  // `serve` gets each connection (close-on-exec) that has sent something,
  // which is closed when it returns, and a descriptor that becomes readable
  // once the loop is stopping, for its reads to give up on. Connections are
  // served at the same time, so `serve` must be safe to run on several
  // threads. Accepting, and telling silent connections and ones whose peer
  // has already gone from the others, is all done on the loop's own thread
  // and costs no thread per connection, so that a peer opening connections
  // in a loop cannot fill the listeners' queues ahead of the real one. At
  // `until` (when given) the loop stops accepting and closes the listeners.
  // `admit` (when given) sees each connection as soon as it is accepted;
  // one it refuses is closed there and then, before anything is read.
  using Serve = std::function<void(int fd, int stop_fd)>;
  using Admit = std::function<bool(int fd)>;
  static corvane::Result<std::unique_ptr<AcceptLoop>, std::string> start(
      std::vector<Fd> listeners, Serve serve, Limits limits,
      std::optional<Clock::time_point> until = std::nullopt, Admit admit = {});
  // Stops accepting, wakes the reads that wait on the stop descriptor and
  // waits for the connections being served.
  ~AcceptLoop();
  AcceptLoop(const AcceptLoop&) = delete;
  AcceptLoop& operator=(const AcceptLoop&) = delete;

 private:
  AcceptLoop(std::vector<Fd> listeners, Fd wake, Serve serve, Limits limits,
             std::optional<Clock::time_point> until, Admit admit);
  void run();
  // What an accepted connection has sent so far decides where it goes:
  // something to a thread, its end (or an error) to being closed, nothing
  // yet back to the waiting queue (false).
  bool dispatch(Fd& connection);
  void accept_all(int listener);
  void serve_on_thread(Fd connection);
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
  struct Waiting {
    Fd fd;
    Clock::time_point deadline;
  };

  std::vector<Fd> listeners_;
  Fd wake_;
  Serve serve_;
  Admit admit_;
  Limits limits_;
  std::optional<Clock::time_point> until_;
  // Touched by the accepting thread only, oldest first.
  std::list<Waiting> waiting_;
  std::list<Connection> connections_;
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
