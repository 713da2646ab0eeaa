#pragma once
// A thread that serves connections: it waits on their sockets, feeds what
// arrives to each connection's calls, writes what they answer, and ends the
// calls whose deadline passes. Outcomes of operations that ran on other
// threads come back to it through its queue.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "grpc/transport/http2_session.hpp"
#include "grpc/transport/service.hpp"

namespace corvane::grpc_server::transport {

class Connection;

class IoLoop {
 public:
  // `service` must outlive the loop. Each connection's HTTP/2 session has
  // `settings`.
  explicit IoLoop(Service& service, const Http2Session::Settings& settings = {});
  // Drains first (see drain()).
  ~IoLoop();
  IoLoop(const IoLoop&) = delete;
  IoLoop& operator=(const IoLoop&) = delete;

  // Serves the connected socket `fd` (non-blocking), which it owns from now
  // on. Safe from any thread.
  void adopt(int fd);

  // Takes no new call on any connection, serves the calls under way to
  // their answers, closes the connections and ends the thread; returns once
  // it has ended. Safe from any thread but the loop's own, and more than once.
  void drain();

 private:
  struct Served;

  void run();
  // Runs `task` on the loop's thread.
  void post(std::function<void()> task);
  void serve_readable(uint64_t id, Served& served);
  // Writes what the connection has to send; false when the socket failed.
  bool flush(Served& served);
  void close(uint64_t id);

  Service& service_;
  const Http2Session::Settings settings_;
  const int epoll_;
  // Wakes the loop for a posted task.
  const int wake_;
  std::mutex mutex_;
  std::vector<std::function<void()>> posted_;
  bool draining_ = false;
  // The loop's own from here on.
  std::unordered_map<uint64_t, std::unique_ptr<Served>> connections_;
  uint64_t next_id_ = 1;
  std::once_flag drained_;
  std::thread thread_;
};

}  // namespace corvane::grpc_server::transport
