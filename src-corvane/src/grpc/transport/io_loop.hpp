#pragma once
// A thread that serves connections: it waits on their sockets, feeds what
// arrives to each connection's calls, writes what they answer, ends the
// calls whose deadline passes, and ends the connections that keep a place
// without using it (no preface in time, or no open stream for too long).
// Outcomes of operations that ran on other threads come back to it through
// its queue.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "grpc/transport/admission.hpp"
#include "grpc/transport/http2_session.hpp"
#include "grpc/transport/request_memory.hpp"
#include "grpc/transport/service.hpp"

namespace corvane::grpc_server::transport {

class Connection;

// How long a connection may keep its place without using it. The times
// are those of the backend's HTTP server: its wait for a request's header,
// and for the next request on an idle connection.
struct ConnectionTimes {
  // From accept to the end of the peer's preface and first SETTINGS; a
  // connection that has not sent them by then is closed.
  std::chrono::milliseconds preface_timeout{30'000};
  // With no call's operation under way and no stream moving on for this
  // long (see Connection::progress(): bytes that trickle do not count), a
  // connection is told that no new stream will be taken (GOAWAY)
  // and closed: at once when the peer keeps a stream open (a request whose
  // rest never comes, an answer it never takes), else once it has had the
  // GOAWAY. Keep-alive pings are answered, but do not keep it.
  std::chrono::milliseconds idle_timeout{60'000};
};

class IoLoop {
 public:
  // `service`, `admission` and `memory` must outlive the loop. Each
  // connection's HTTP/2 session has `settings`.
  IoLoop(Service& service, Admission& admission, RequestMemory& memory, const Http2Session::Settings& settings = {},
         const ConnectionTimes& times = {});
  // Drains first (see drain()).
  ~IoLoop();
  IoLoop(const IoLoop&) = delete;
  IoLoop& operator=(const IoLoop&) = delete;

  // An id for a connection about to be adopted. Safe from any thread.
  uint64_t new_id() { return next_id_.fetch_add(1, std::memory_order_relaxed); }

  // Serves the connected socket `fd` (non-blocking), which it owns from now
  // on, under the id and the place that admitted it. Safe from any thread.
  void adopt(int fd, uint64_t id, std::shared_ptr<Admission::Entry> place);

  // Ends connection `id` to make room for another: at once when it never
  // finished its preface, else with a GOAWAY (see end_unused()). Safe from
  // any thread; nothing happens for a connection already gone.
  void evict(uint64_t id);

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
  // Tells the admission what the connection now does.
  void note_state(Served& served);
  // Stops taking calls on the connection; it closes once they are over.
  // False when the socket failed.
  bool wind_down(Served& served);
  // Ends a connection that keeps its place without use: with a GOAWAY, at
  // once when streams are open that only the peer keeps from ending, else
  // once the GOAWAY is out and its calls are over. A second time it is
  // closed. False when it must be closed now.
  bool end_unused(Served& served);
  void close(uint64_t id);

  Service& service_;
  Admission& admission_;
  RequestMemory& memory_;
  const Http2Session::Settings settings_;
  const ConnectionTimes times_;
  const int epoll_;
  // Wakes the loop for a posted task.
  const int wake_;
  std::mutex mutex_;
  std::vector<std::function<void()>> posted_;
  bool draining_ = false;
  std::atomic<uint64_t> next_id_{1};
  // The loop's own from here on.
  std::unordered_map<uint64_t, std::unique_ptr<Served>> connections_;
  std::once_flag drained_;
  std::thread thread_;
};

}  // namespace corvane::grpc_server::transport
