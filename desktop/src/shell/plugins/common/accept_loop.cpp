#include "shell/plugins/common/accept_loop.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <system_error>

namespace velmora_studio_lib::shell::plugins::common {

corvane::Result<std::unique_ptr<AcceptLoop>, std::string> AcceptLoop::start(
    Fd listener, Serve serve, std::size_t max_connections, std::optional<std::chrono::steady_clock::time_point> until,
    WhenFull when_full) {
  Fd wake(::eventfd(0, EFD_CLOEXEC));
  if (!wake) {
    return corvane::err("cannot create an event descriptor: " +
                        std::error_code(errno, std::generic_category()).message());
  }
  return std::unique_ptr<AcceptLoop>(
      new AcceptLoop(std::move(listener), std::move(wake), std::move(serve), max_connections, until, when_full));
}

AcceptLoop::AcceptLoop(Fd listener, Fd wake, Serve serve, std::size_t max_connections,
                       std::optional<std::chrono::steady_clock::time_point> until, WhenFull when_full)
    : listener_(std::move(listener)),
      wake_(std::move(wake)),
      serve_(std::move(serve)),
      max_connections_(max_connections),
      until_(until),
      when_full_(when_full),
      thread_([this] { run(); }) {}

AcceptLoop::~AcceptLoop() {
  const uint64_t one = 1;
  (void)::write(wake_.get(), &one, sizeof one);
  thread_.join();
  for (auto& connection : connections_) connection.thread.join();
}

void AcceptLoop::run() {
  while (true) {
    int wait_ms = -1;
    if (until_) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*until_ - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        listener_ = Fd();  // the port is free again
        return;
      }
      wait_ms = static_cast<int>(std::min<int64_t>(left.count(), 60'000));
    }
    pollfd ready[2] = {{listener_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
    const int polled = ::poll(ready, 2, wait_ms);
    if (polled < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (polled == 0) continue;
    if (ready[1].revents != 0) return;
    connections_.remove_if([](Connection& finished) {
      {
        std::lock_guard lock(finished.socket->mutex);
        if (!finished.socket->done) return false;
      }
      finished.thread.join();
      return true;
    });
    Fd connection(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!connection) continue;
    if (connections_.size() >= max_connections_) {
      // Idle connections must not cost a thread each without bound: either
      // this one is closed unserved (the peer reads the end at once), or
      // the one served longest makes room for it.
      if (when_full_ == WhenFull::CloseNewest || max_connections_ == 0) continue;
      end_oldest();
    }
    auto socket = std::make_shared<Socket>();
    socket->fd = std::move(connection);
    connections_.push_back(Connection{std::thread([this, socket] {
                                        serve_(socket->fd.get(), wake_.get());
                                        std::lock_guard lock(socket->mutex);
                                        socket->fd = Fd();
                                        socket->done = true;
                                      }),
                                      socket});
  }
}

void AcceptLoop::end_oldest() {
  Connection oldest = std::move(connections_.front());
  connections_.pop_front();
  {
    std::lock_guard lock(oldest.socket->mutex);
    if (!oldest.socket->done) ::shutdown(oldest.socket->fd.get(), SHUT_RD);
  }
  // Its read ends at once; joined here, so the threads stay within the
  // bound.
  oldest.thread.join();
}

std::optional<std::string> read_until(int fd, std::chrono::steady_clock::time_point deadline, size_t limit,
                                      const std::function<bool(const std::string&)>& stop, int stop_fd) {
  std::string data;
  char buffer[4096];
  while (!stop(data)) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    pollfd ready[2] = {{fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
    if (left <= 0 || ::poll(ready, stop_fd >= 0 ? 2 : 1, static_cast<int>(left)) <= 0 || ready[1].revents != 0) {
      return std::nullopt;
    }
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0) return std::nullopt;
    if (n == 0) return data;
    data.append(buffer, static_cast<size_t>(n));
    if (data.size() > limit) return std::nullopt;
  }
  return data;
}

bool send_all(int fd, const std::string& data) {
  for (size_t sent = 0; sent < data.size();) {
    const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace velmora_studio_lib::shell::plugins::common
