#include "shell/plugins/common/accept_loop.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <system_error>

namespace velmora_studio_lib::shell::plugins::common {

corvane::Result<std::unique_ptr<AcceptLoop>, std::string> AcceptLoop::start(
    std::vector<Fd> listeners, Serve serve, Limits limits, std::optional<Clock::time_point> until, Admit admit) {
  const auto failed = [](const std::string& what) {
    return corvane::err(what + ": " + std::error_code(errno, std::generic_category()).message());
  };
  // Non-blocking, so that the loop takes every connection the kernel holds
  // at each wake and never waits in accept.
  for (const Fd& listener : listeners) {
    const int flags = ::fcntl(listener.get(), F_GETFL);
    if (flags < 0 || ::fcntl(listener.get(), F_SETFL, flags | O_NONBLOCK) != 0) {
      return failed("cannot make a listener non-blocking");
    }
  }
  Fd wake(::eventfd(0, EFD_CLOEXEC));
  if (!wake) return failed("cannot create an event descriptor");
  return std::unique_ptr<AcceptLoop>(
      new AcceptLoop(std::move(listeners), std::move(wake), std::move(serve), limits, until, std::move(admit)));
}

AcceptLoop::AcceptLoop(std::vector<Fd> listeners, Fd wake, Serve serve, Limits limits,
                       std::optional<Clock::time_point> until, Admit admit)
    : listeners_(std::move(listeners)),
      wake_(std::move(wake)),
      serve_(std::move(serve)),
      admit_(std::move(admit)),
      limits_(limits),
      until_(until),
      thread_([this] { run(); }) {}

AcceptLoop::~AcceptLoop() {
  const uint64_t one = 1;
  (void)::write(wake_.get(), &one, sizeof one);
  thread_.join();
  for (auto& connection : connections_) connection.thread.join();
}

void AcceptLoop::run() {
  std::vector<pollfd> ready;
  while (true) {
    const auto now = Clock::now();
    if (until_ && now >= *until_) {
      // The ports are free again.
      listeners_.clear();
      waiting_.clear();
      return;
    }
    // Oldest first, so the silent ones past their time are at the front.
    while (!waiting_.empty() && waiting_.front().deadline <= now) waiting_.pop_front();
    std::optional<Clock::time_point> next;
    if (until_) next = *until_;
    if (!waiting_.empty() && (!next || waiting_.front().deadline < *next)) next = waiting_.front().deadline;
    int wait_ms = -1;
    if (next) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*next - now).count();
      wait_ms = static_cast<int>(std::clamp<int64_t>(left, 0, 60'000));
    }

    ready.clear();
    ready.push_back({wake_.get(), POLLIN, 0});
    for (const Fd& listener : listeners_) ready.push_back({listener.get(), POLLIN, 0});
    for (const Waiting& waiting : waiting_) ready.push_back({waiting.fd.get(), POLLIN, 0});
    if (::poll(ready.data(), ready.size(), wait_ms) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (ready[0].revents != 0) return;
    connections_.remove_if([](Connection& finished) {
      {
        std::lock_guard lock(finished.socket->mutex);
        if (!finished.socket->done) return false;
      }
      finished.thread.join();
      return true;
    });
    // The waiting ones first: the connections accepted below may push the
    // oldest of them out.
    size_t index = 1 + listeners_.size();
    for (auto it = waiting_.begin(); it != waiting_.end(); ++index) {
      if (ready[index].revents != 0 && dispatch(it->fd)) {
        it = waiting_.erase(it);
      } else {
        ++it;
      }
    }
    for (size_t i = 0; i < listeners_.size(); ++i) {
      if (ready[1 + i].revents != 0) accept_all(listeners_[i].get());
    }
  }
}

bool AcceptLoop::dispatch(Fd& connection) {
  char byte;
  const ssize_t peeked = ::recv(connection.get(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  if (peeked < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return false;
  // A peer that connected and left again (or a broken connection) is
  // closed here, without a thread.
  if (peeked > 0) serve_on_thread(std::move(connection));
  connection = Fd();
  return true;
}

void AcceptLoop::accept_all(int listener) {
  while (true) {
    Fd connection(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
    if (!connection) {
      // Nothing more queued (EAGAIN), or a connection that went away before
      // it was taken (ECONNABORTED): the next wake brings the rest. Out of
      // descriptors: the queue waits until some are closed.
      return;
    }
    if (admit_ && !admit_(connection.get())) continue;
    // A browser sends its request as soon as it is connected; it is
    // usually there already.
    if (dispatch(connection)) continue;
    if (waiting_.size() >= limits_.waiting) {
      if (limits_.waiting == 0) continue;
      waiting_.pop_front();
    }
    waiting_.push_back(Waiting{std::move(connection), Clock::now() + limits_.silence});
  }
}

void AcceptLoop::serve_on_thread(Fd connection) {
  if (connections_.size() >= limits_.serving) {
    if (limits_.serving == 0) return;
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
