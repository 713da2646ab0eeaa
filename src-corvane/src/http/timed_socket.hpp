#pragma once
// A TCP socket whose reads and writes end with beast::error::timeout once a
// deadline set before them has passed, and the deadlines of one I/O thread,
// watched by a single timer.
//
// A timer per socket would be armed and cancelled around every read and
// write, a timer queue operation and an extra completion each time, which
// costs a request served from memory about as much as its own work. Here a
// deadline is a time stored in the socket; the thread's one timer wakes at
// the earliest deadline of a socket with a read or write under way and
// cancels those past theirs. Keeping a kept-alive connection busy moves its
// deadline but arms nothing.
//
// Nothing here is thread-safe: a socket and its deadlines belong to one
// io_context, run by one thread.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <optional>
#include <type_traits>
#include <utility>

#include <boost/asio/associated_allocator.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/error.hpp>

namespace corvane::http_server {

using Executor = boost::asio::io_context::executor_type;
using Socket = boost::asio::basic_stream_socket<boost::asio::ip::tcp, Executor>;
using Clock = std::chrono::steady_clock;

class TimedSocket;

// The sockets of one io_context and the timer that enforces their
// deadlines. open() before the first socket arrives; close() before the
// io_context goes (the sockets may still leave after that, as their
// coroutines are destroyed with the io_context).
class Deadlines {
 public:
  Deadlines() = default;
  Deadlines(const Deadlines&) = delete;
  Deadlines& operator=(const Deadlines&) = delete;

  void open(boost::asio::io_context& io) { timer_.emplace(io.get_executor()); }
  void close() { timer_.reset(); }

  // Sockets with a read or write under way past their deadline are
  // cancelled, and the timer waits for the earliest deadline still ahead.
  void sweep(Clock::time_point now);

 private:
  friend class TimedSocket;
  using Timer = boost::asio::basic_waitable_timer<Clock, boost::asio::wait_traits<Clock>, Executor>;

  void add(TimedSocket& socket);
  void remove(TimedSocket& socket);
  // A read or write starts that must end by `deadline`.
  void watch(Clock::time_point deadline) {
    if (deadline < next_check_) arm(deadline);
  }
  void arm(Clock::time_point at);

  TimedSocket* first_ = nullptr;
  Clock::time_point next_check_ = Clock::time_point::max();
  std::optional<Timer> timer_;
};

class TimedSocket {
 public:
  using executor_type = Executor;

  TimedSocket(Socket socket, Deadlines& deadlines) : socket_(std::move(socket)), deadlines_(deadlines) {
    deadlines_.add(*this);
  }
  ~TimedSocket() { deadlines_.remove(*this); }
  TimedSocket(const TimedSocket&) = delete;
  TimedSocket& operator=(const TimedSocket&) = delete;

  executor_type get_executor() noexcept { return socket_.get_executor(); }
  Socket& socket() { return socket_; }

  // The reads and writes started from now on must all end within `time`.
  void expires_after(Clock::duration time) { expires_at(Clock::now() + time); }
  // ... or by `deadline`.
  void expires_at(Clock::time_point deadline) {
    deadline_ = deadline;
    timed_out_ = false;
  }

  template <class MutableBuffers, class Token>
  auto async_read_some(const MutableBuffers& buffers, Token&& token) {
    return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
        [this](auto handler, const MutableBuffers& b) {
          started();
          socket_.async_read_some(b, Completion<std::decay_t<decltype(handler)>>{this, std::move(handler)});
        },
        token, buffers);
  }

  template <class ConstBuffers, class Token>
  auto async_write_some(const ConstBuffers& buffers, Token&& token) {
    return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
        [this](auto handler, const ConstBuffers& b) {
          started();
          socket_.async_write_some(b, Completion<std::decay_t<decltype(handler)>>{this, std::move(handler)});
        },
        token, buffers);
  }

 private:
  friend class Deadlines;

  // Passes the result on, a cancellation past the deadline as a timeout.
  // It keeps the handler's executor and allocator, so the completion runs
  // where the handler wants it and its memory is recycled as usual.
  template <class Handler>
  struct Completion {
    TimedSocket* owner;
    Handler handler;

    using executor_type = boost::asio::associated_executor_t<Handler, Executor>;
    executor_type get_executor() const noexcept {
      return boost::asio::get_associated_executor(handler, owner->socket_.get_executor());
    }
    using allocator_type = boost::asio::associated_allocator_t<Handler>;
    allocator_type get_allocator() const noexcept { return boost::asio::get_associated_allocator(handler); }

    void operator()(boost::system::error_code ec, std::size_t bytes) {
      --owner->under_way_;
      if (ec == boost::asio::error::operation_aborted && owner->timed_out_) ec = boost::beast::error::timeout;
      std::move(handler)(ec, bytes);
    }
  };

  void started() {
    ++under_way_;
    deadlines_.watch(deadline_);
  }

  void expire() {
    timed_out_ = true;
    boost::system::error_code ignored;
    socket_.cancel(ignored);
  }

  Socket socket_;
  Deadlines& deadlines_;
  Clock::time_point deadline_ = Clock::time_point::max();
  unsigned under_way_ = 0;
  bool timed_out_ = false;
  TimedSocket* previous_ = nullptr;
  TimedSocket* next_ = nullptr;
};

inline void Deadlines::add(TimedSocket& socket) {
  socket.next_ = first_;
  if (first_ != nullptr) first_->previous_ = &socket;
  first_ = &socket;
}

inline void Deadlines::remove(TimedSocket& socket) {
  if (socket.previous_ != nullptr) socket.previous_->next_ = socket.next_;
  if (socket.next_ != nullptr) socket.next_->previous_ = socket.previous_;
  if (first_ == &socket) first_ = socket.next_;
}

inline void Deadlines::arm(Clock::time_point at) {
  if (!timer_) return;
  next_check_ = at;
  timer_->expires_at(at);
  // A wait replaced by an earlier one ends as aborted and does nothing.
  timer_->async_wait([this](const boost::system::error_code& ec) {
    if (!ec) sweep(Clock::now());
  });
}

inline void Deadlines::sweep(Clock::time_point now) {
  auto next = Clock::time_point::max();
  for (TimedSocket* socket = first_; socket != nullptr; socket = socket->next_) {
    if (socket->under_way_ == 0) continue;
    if (socket->deadline_ <= now) {
      socket->expire();
    } else {
      next = std::min(next, socket->deadline_);
    }
  }
  next_check_ = Clock::time_point::max();
  if (next != Clock::time_point::max()) arm(next);
}

}  // namespace corvane::http_server
