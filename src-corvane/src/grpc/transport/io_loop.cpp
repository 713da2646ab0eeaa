#include "grpc/transport/io_loop.hpp"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <optional>
#include <string>

#include "grpc/transport/connection.hpp"

namespace corvane::grpc_server::transport {
namespace {

constexpr uint64_t WAKE_ID = 0;
// What one connection may read per wake-up before the others get a turn,
// and how much it holds ready to send before it waits for the socket.
constexpr size_t READ_CHUNK = 64 * 1024;
constexpr int READS_PER_TURN = 16;
constexpr size_t OUTPUT_AHEAD = 256 * 1024;

int checked(int fd, const char* what) {
  if (fd < 0) throw std::runtime_error(std::string(what) + " failed: errno " + std::to_string(errno));
  return fd;
}

}  // namespace

struct IoLoop::Served {
  using Clock = Connection::Clock;

  uint64_t id;
  int fd;
  std::shared_ptr<Admission::Entry> place;
  std::unique_ptr<Connection> connection;
  std::string out;
  size_t out_sent = 0;
  bool waiting_to_write = false;
  const Clock::time_point accepted = Clock::now();
  // What the admission was last told.
  bool greeted = false;
  bool busy = false;
  uint64_t progress = 0;
  Clock::time_point quiet_since = accepted;
  // Told to take no new stream; it closes once its streams are over.
  bool winding_down = false;
  // Ended for keeping its place unused; closed if it comes to it again.
  bool ending = false;

  // When the connection is next due to be ended for keeping its place
  // unused, if it is.
  std::optional<Clock::time_point> unused_deadline(const ConnectionTimes& times) const {
    if (!greeted) return accepted + times.preface_timeout;
    if (!busy) return quiet_since + times.idle_timeout;
    return std::nullopt;
  }
};

IoLoop::IoLoop(Service& service, Admission& admission, RequestMemory& memory,
               const Http2Session::Settings& settings, const ConnectionTimes& times)
    : service_(service),
      admission_(admission),
      memory_(memory),
      settings_(settings),
      times_(times),
      epoll_(checked(::epoll_create1(EPOLL_CLOEXEC), "epoll_create1")),
      wake_(checked(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC), "eventfd")) {
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.u64 = WAKE_ID;
  ::epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_, &event);
  thread_ = std::thread([this] { run(); });
}

IoLoop::~IoLoop() {
  drain();
  ::close(wake_);
  ::close(epoll_);
}

void IoLoop::post(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    posted_.push_back(std::move(task));
  }
  const uint64_t one = 1;
  // The counter only adds up; a full one still wakes the loop.
  (void)!::write(wake_, &one, sizeof one);
}

void IoLoop::adopt(int fd, uint64_t id, std::shared_ptr<Admission::Entry> place) {
  post([this, fd, id, place = std::move(place)]() mutable {
    if (draining_) {
      ::close(fd);
      admission_.release(place);
      return;
    }
    auto served = std::make_unique<Served>();
    served->id = id;
    served->fd = fd;
    served->place = std::move(place);
    served->connection = std::make_unique<Connection>(service_, memory_, [this, id](int32_t stream, StatusOr<std::string> outcome) {
      post([this, id, stream, outcome = std::move(outcome)]() mutable {
        const auto found = connections_.find(id);
        if (found == connections_.end()) return;
        found->second->connection->complete(stream, std::move(outcome));
        // Before the answer goes out: a client that has it may connect
        // again at once, and must find this connection no longer busy.
        note_state(*found->second);
        if (!flush(*found->second)) return close(id);
      });
    }, settings_);
    epoll_event event{};
    event.events = EPOLLIN | EPOLLRDHUP;
    event.data.u64 = id;
    if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &event) != 0) {
      ::close(fd);
      admission_.release(served->place);
      return;
    }
    Served& added = *(connections_[id] = std::move(served));
    // The server's SETTINGS go out first, without waiting for the peer.
    if (!flush(added)) close(id);
  });
}

void IoLoop::evict(uint64_t id) {
  post([this, id] {
    const auto found = connections_.find(id);
    if (found == connections_.end()) return;
    Served& served = *found->second;
    // A peer that never spoke HTTP/2 is owed no GOAWAY.
    if (!served.greeted || !end_unused(served)) return close(id);
    // One that does not take it is not waited for: the place is wanted now.
    if (served.waiting_to_write && !served.connection->busy()) close(id);
  });
}

bool IoLoop::wind_down(Served& served) {
  if (served.winding_down) return true;
  served.winding_down = true;
  served.connection->stop_taking_calls();
  // Closed where finished connections are, once the GOAWAY is out.
  return flush(served);
}

bool IoLoop::end_unused(Served& served) {
  if (served.ending) return false;
  served.ending = true;
  // A full idle time more for the GOAWAY to go out, and the streams the
  // server still serves to end.
  served.quiet_since = Served::Clock::now();
  // One chosen to make room just as a call of its own began keeps that
  // call, as one with nothing open loses nothing by waiting.
  if (served.connection->busy() || !served.connection->has_streams()) return wind_down(served);
  served.winding_down = true;
  served.connection->end_now();
  return flush(served);
}

void IoLoop::note_state(Served& served) {
  const bool greeted = served.connection->greeted();
  const bool busy = served.connection->busy();
  const uint64_t progress = served.connection->progress();
  if (greeted == served.greeted && busy == served.busy && progress == served.progress) return;
  // The time a connection has kept its place unused runs from its last
  // step: a stream moving on, or the end of the server's work for it.
  if (!busy) served.quiet_since = Served::Clock::now();
  served.greeted = greeted;
  served.busy = busy;
  served.progress = progress;
  served.place->quiet_since.store(served.quiet_since.time_since_epoch().count(), std::memory_order_relaxed);
  served.place->busy.store(busy, std::memory_order_relaxed);
  served.place->greeted.store(greeted, std::memory_order_relaxed);
}

void IoLoop::drain() {
  std::call_once(drained_, [this] {
    post([this] {
      draining_ = true;
      std::vector<uint64_t> broken;
      for (auto& [id, served] : connections_) {
        served->connection->stop_taking_calls();
        if (!flush(*served)) broken.push_back(id);
      }
      for (uint64_t id : broken) close(id);
    });
    if (thread_.joinable()) thread_.join();
  });
}

bool IoLoop::flush(Served& served) {
  for (;;) {
    if (served.out_sent == served.out.size()) {
      served.out.clear();
      served.out_sent = 0;
      served.connection->produce(served.out, OUTPUT_AHEAD);
      if (served.out.empty()) break;
    }
    const ssize_t sent = ::send(served.fd, served.out.data() + served.out_sent, served.out.size() - served.out_sent,
                                MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
      break;
    }
    served.out_sent += static_cast<size_t>(sent);
  }
  const bool waiting = served.out_sent < served.out.size();
  if (waiting != served.waiting_to_write) {
    served.waiting_to_write = waiting;
    // While the peer does not take what it is sent, nothing more is read
    // from it: each request, and each frame the server must answer, adds to
    // what waits to be sent, so a peer that never reads would otherwise make
    // the server hold ever more. What it sends meanwhile waits in the
    // socket's buffers.
    epoll_event event{};
    event.events = EPOLLRDHUP | (waiting ? EPOLLOUT : EPOLLIN);
    event.data.u64 = served.id;
    ::epoll_ctl(epoll_, EPOLL_CTL_MOD, served.fd, &event);
  }
  return true;
}

void IoLoop::serve_readable(uint64_t id, Served& served) {
  char buffer[READ_CHUNK];
  for (int turn = 0; turn < READS_PER_TURN; ++turn) {
    const ssize_t read = ::recv(served.fd, buffer, sizeof buffer, 0);
    if (read > 0) {
      if (!served.connection->receive(std::string_view(buffer, static_cast<size_t>(read)))) {
        // What the session still has to say (a GOAWAY) goes out first.
        flush(served);
        return close(id);
      }
      if (!flush(served)) return close(id);
      note_state(served);
      if (served.waiting_to_write) return;
      continue;
    }
    if (read < 0 && errno == EINTR) continue;
    if (read < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    // The peer closed the connection, or it failed.
    return close(id);
  }
  if (!flush(served)) close(id);
}

void IoLoop::close(uint64_t id) {
  const auto found = connections_.find(id);
  if (found == connections_.end()) return;
  ::epoll_ctl(epoll_, EPOLL_CTL_DEL, found->second->fd, nullptr);
  ::close(found->second->fd);
  admission_.release(found->second->place);
  connections_.erase(found);
}

void IoLoop::run() {
  using Clock = Connection::Clock;
  epoll_event events[64];
  for (;;) {
    int timeout = -1;
    std::optional<Clock::time_point> earliest;
    for (const auto& [id, served] : connections_) {
      for (const auto deadline : {served->connection->next_deadline(), served->unused_deadline(times_)}) {
        if (deadline && (!earliest || *deadline < *earliest)) earliest = deadline;
      }
    }
    if (earliest) {
      const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*earliest - Clock::now());
      timeout = static_cast<int>(std::clamp<int64_t>(wait.count(), 0, 60'000));
    }
    const int ready = ::epoll_wait(epoll_, events, static_cast<int>(std::size(events)), timeout);
    for (int i = 0; i < ready; ++i) {
      const uint64_t id = events[i].data.u64;
      if (id == WAKE_ID) {
        uint64_t count = 0;
        (void)!::read(wake_, &count, sizeof count);
        continue;
      }
      const auto found = connections_.find(id);
      if (found == connections_.end()) continue;
      Served& served = *found->second;
      if ((events[i].events & EPOLLOUT) != 0) {
        if (!flush(served)) {
          close(id);
          continue;
        }
        // An answer that was waiting for the peer moves on.
        note_state(served);
      }
      if ((events[i].events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) != 0) serve_readable(id, served);
    }
    // Outcomes and new connections, also those that the work above posted.
    for (;;) {
      std::vector<std::function<void()>> tasks;
      {
        std::lock_guard lock(mutex_);
        tasks.swap(posted_);
      }
      if (tasks.empty()) break;
      for (auto& task : tasks) task();
    }
    const auto now = Clock::now();
    std::vector<uint64_t> done;
    for (auto& [id, served] : connections_) {
      if (earliest && *earliest <= now) {
        served->connection->expire(now);
        if (!flush(*served)) {
          done.push_back(id);
          continue;
        }
        note_state(*served);
        if (const auto unused = served->unused_deadline(times_); unused && *unused <= now) {
          if (!served->greeted || !end_unused(*served)) {
            done.push_back(id);
            continue;
          }
        }
      }
      if (served->connection->finished() && served->out_sent == served->out.size()) done.push_back(id);
    }
    for (uint64_t id : done) close(id);
    if (draining_ && connections_.empty()) return;
  }
}

}  // namespace corvane::grpc_server::transport
