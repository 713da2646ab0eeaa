// The transport: Beast's parser over Asio, one coroutine per connection, on
// I/O threads that each run an io_context of their own. A connection lives
// on one of them from accept to close, so its handlers never run at the same
// time and need no strand, and the threads share no queue, lock, timer or
// counter on the way of a request: the coroutines use the io_context's own
// executor type (no type-erased executor copied per step), timeouts are
// deadlines watched by one timer per thread (timed_socket.hpp), and an
// answer's head and body go out in one send. Handlers that block run on a pool that grows
// with the load, so that a slow keychain or database never stalls /health;
// the relay answers from its own thread.
//
// What a client can hold is bounded: connections idle or slow for too long
// are closed, the number of open connections is capped, a header and its
// trailer share one size limit and one limit on their fields, and no failure
// inside one connection reaches the others.

#include "http/server.hpp"
#include "http/response_head.hpp"
#include "http/routes.hpp"
#include "http/timed_socket.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/rfc7230.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/parser.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <exception>
#include <limits>
#include <mutex>
#include <thread>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "util/blocking_pool.hpp"
#include "util/cores.hpp"
#include "util/descriptor_limit.hpp"
#include "util/logging.hpp"
#include "util/peer_user.hpp"
#include "process/process.hpp"

namespace corvane::http_server {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;

template <class T = void>
using Task = asio::awaitable<T, Executor>;
constexpr asio::use_awaitable_t<Executor> use_task;
using Acceptor = asio::basic_socket_acceptor<tcp, Executor>;
using Timer = asio::basic_waitable_timer<Clock, asio::wait_traits<Clock>, Executor>;

constexpr auto kAcceptRetryPause = std::chrono::seconds(1);
constexpr auto kLingerTime = std::chrono::seconds(2);
constexpr size_t kLingerBytes = 4 * kBodyLimit;
// A refused connection gets its 503 and a short drain, and only so many are
// drained at once; the others are closed at once.
constexpr auto kRefusalLingerTime = std::chrono::seconds(1);
constexpr size_t kRefusalLingerBytes = 64 * 1024;
constexpr size_t kMaxRefusing = 64;
constexpr size_t kFirstRead = 4096;
// What a client may send while its request is still being answered: one
// more request, its header block and its body each at their limit.
constexpr size_t kNextRequestLimit = kHeaderLimit + kBodyLimit;
constexpr int kLargeBuffer = 1024 * 1024;

constexpr std::string_view kHeaderTooLarge = "Request header too large";
constexpr std::string_view kTooManyConnections = "Too many open connections";
constexpr std::string_view kMalformedPrefix = "Malformed request: ";
constexpr std::string_view kInternalFailure = "Internal server error";

std::string os_error_text(const error_code& ec) {
  return ec.message() + " (os error " + std::to_string(ec.value()) + ")";
}

// The request as the router takes it. A target in absolute form names the
// request's host itself, which then stands in place of any Host field.
Request head_of(const http::request_parser<http::string_body>& parser) {
  const auto& message = parser.get();
  Request head;
  head.method = std::string(message.method_string());
  const std::string_view target(message.target().data(), message.target().size());
  auto absolute = absolute_target(target);
  head.target = absolute ? std::move(absolute->origin_form) : std::string(target);
  for (const auto& field : message) {
    if (absolute && field.name() == http::field::host) continue;
    head.headers.add(std::string(field.name_string()), std::string(field.value()));
  }
  if (absolute) head.headers.add("host", std::move(absolute->authority));
  return head;
}

// A body framed by a Transfer-Encoding whose last coding is not chunked
// has no length that can be known (the parser takes it for none), so what
// follows the header cannot be told apart from a next request.
bool framing_unknown(const http::request_parser<http::string_body>& parser) {
  return parser.get().count(http::field::transfer_encoding) != 0 && !parser.chunked();
}

// Errors that only mean the client went away or the connection ended.
bool is_disconnect(const error_code& ec) {
  return ec == http::error::end_of_stream || ec == asio::error::eof || ec == asio::error::connection_reset ||
         ec == asio::error::operation_aborted || ec == beast::error::timeout || ec == asio::error::broken_pipe;
}

// One unit of a count, held for the life of the object (and of the
// coroutine frame it is handed to).
class Slot {
 public:
  explicit Slot(std::atomic<size_t>& count) : count_(&count) { count_->fetch_add(1); }
  Slot(Slot&& other) noexcept : count_(std::exchange(other.count_, nullptr)) {}
  Slot& operator=(Slot&&) = delete;
  ~Slot() {
    if (count_ != nullptr) count_->fetch_sub(1);
  }

  // A unit of the count if the count stays within `limit` with it.
  static std::optional<Slot> within(std::atomic<size_t>& count, size_t limit) {
    for (size_t now = count.load(); now < limit;) {
      if (count.compare_exchange_weak(now, now + 1)) return Slot(&count);
    }
    return std::nullopt;
  }

 private:
  explicit Slot(std::atomic<size_t>* taken) : count_(taken) {}
  std::atomic<size_t>* count_;
};

// Answers of megabytes (the project list) are built on many pool threads,
// each with a malloc arena of its own. glibc's default raises its mmap
// threshold to the size of the first such buffer freed, after which they
// come from the arenas, and each arena keeps a free top of up to twice that
// size for good (malloc_trim returns only the main arena's top). A fixed
// threshold gives every large buffer a mapping of its own, returned when it
// is freed, and lets the arenas' tops be trimmed again.
void keep_large_buffers_out_of_arenas() {
#if defined(__GLIBC__)
  static std::once_flag once;
  std::call_once(once, [] { ::mallopt(M_MMAP_THRESHOLD, kLargeBuffer); });
#endif
}

// What one I/O thread runs: its io_context, the deadlines of its
// connections, and its count of requests (written by this thread only, so
// that a request touches no memory that other threads write).
class Worker {
 public:
  Worker() { deadlines.open(io); }
  ~Worker() { deadlines.close(); }
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  // Before io: the connections leave it as io destroys their coroutines.
  Deadlines deadlines;
  // Hint 1: run by one thread only.
  asio::io_context io{1};
  alignas(64) std::atomic<size_t> active{0};
  std::atomic<uint64_t> ended{0};
};

std::vector<std::unique_ptr<Worker>> make_workers(unsigned count) {
  std::vector<std::unique_ptr<Worker>> workers;
  for (unsigned i = 0; i < count; ++i) workers.push_back(std::make_unique<Worker>());
  return workers;
}

// How far a connection got with its current request when a failure
// interrupted it: what may still be answered depends on it.
enum class Phase { Reading, Answering, Sending };

}  // namespace

size_t default_max_connections() { return util::default_connection_cap(); }

class HttpServer::Impl {
 public:
  Impl(Router router, ServerSettings settings)
      : router_(std::move(router)),
        settings_(settings),
        io_threads_(settings.io_threads != 0 ? settings.io_threads : std::max(1u, util::usable_cores() / 2)),
        max_connections_(settings.max_connections != 0 ? settings.max_connections : default_max_connections()),
        workers_(make_workers(io_threads_)),
        acceptor_(workers_.front()->io),
        trim_strand_(asio::make_strand(workers_.front()->io)),
        trim_timer_(trim_strand_),
        handlers_(std::make_unique<util::blocking_pool::Pool>(
            settings.handler_threads != 0 ? settings.handler_threads : util::blocking_pool::default_max_threads(),
            settings.handler_idle_timeout)) {
    keep_large_buffers_out_of_arenas();
  }

  Result<void, std::string> bind(uint16_t port) {
    error_code ec;
    const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
    acceptor_.open(endpoint.protocol(), ec);
    // Asio opens sockets without close-on-exec.
    if (!ec) process::set_close_on_exec(acceptor_.native_handle());
    if (!ec) acceptor_.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) acceptor_.bind(endpoint, ec);
    if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return err(os_error_text(ec));
    return {};
  }

  uint16_t port() const {
    error_code ec;
    return acceptor_.local_endpoint(ec).port();
  }

  Result<void, std::string> run() {
    asio::co_spawn(workers_.front()->io, accept_loop(), asio::detached);
    std::vector<std::thread> threads;
    for (unsigned i = 1; i < io_threads_; ++i) threads.emplace_back([this, i] { run_io(workers_[i]->io); });
    run_io(workers_.front()->io);
    // One context stopped ends them all.
    stop();
    for (auto& t : threads) t.join();
    return {};
  }

  void stop() {
    for (auto& worker : workers_) worker->io.stop();
  }

  ~Impl() {
    stopping_ = true;
    stop();
    // Before the connections go with the workers: queued handler tasks
    // hold them, running ones use the router.
    handlers_.reset();
  }

 private:
  // A handler that throws inside Asio or Beast (not inside a connection's
  // own code, where serve_connection catches it) unwinds through run(); the
  // connection it served is gone then, and the others go on.
  void run_io(asio::io_context& io) {
    // Kept running while it has no connection, until stop().
    const auto idle = asio::make_work_guard(io);
    for (;;) {
      try {
        serve(io);
        return;
      } catch (const std::exception& failure) {
        CORVANE_ERROR(kLogTarget, "HTTP connection failed: ", failure.what());
      } catch (...) {
        CORVANE_ERROR(kLogTarget, "HTTP connection failed");
      }
    }
  }

  // Runs io's handlers until stop(); after its last handler the thread
  // polls for poll_before_sleep before it blocks in the reactor.
  void serve(asio::io_context& io) const {
    using Clock = std::chrono::steady_clock;
    const auto budget = settings_.poll_before_sleep;
    if (budget <= Clock::duration::zero()) {
      io.run();
      return;
    }
    auto last_handler = Clock::now();
    while (!io.stopped()) {
      if (io.poll() != 0) {
        last_handler = Clock::now();
      } else if (Clock::now() - last_handler >= budget) {
        io.run_one();
        last_handler = Clock::now();
      } else {
        // Lets a thread this one may be waiting for (a handler, the client)
        // have the core when the machine has fewer cores than runnable
        // threads.
        std::this_thread::yield();
      }
    }
  }

  Task<> accept_loop() {
    Timer pause(workers_.front()->io);
    for (size_t next = 0;; next = (next + 1) % workers_.size()) {
      error_code ec;
      Worker& worker = *workers_[next];
      // Connections go to the threads in turn.
      Socket socket = co_await acceptor_.async_accept(worker.io, asio::redirect_error(use_task, ec));
      if (ec == asio::error::operation_aborted) co_return;
      if (ec) {
        // Out of descriptors or a connection reset before it was taken:
        // keep the listener and try again shortly.
        pause.expires_after(kAcceptRetryPause);
        co_await pause.async_wait(asio::redirect_error(use_task, ec));
        continue;
      }
      process::set_close_on_exec(socket.native_handle());
      // Any user of the machine can reach a loopback port, and the API
      // hands out the user's sign-in tokens: another user's program is
      // closed before anything it sent is read.
      if (!util::admit_same_user(socket.native_handle(), "HTTP server", kLogTarget)) continue;
      if (open_.load() >= max_connections_) {
        if (refusing_.load() < kMaxRefusing) {
          asio::co_spawn(worker.io, refuse_connection(std::move(socket), worker, Slot(refusing_)), asio::detached);
        }
        continue;  // beyond that the socket closes here
      }
      asio::co_spawn(worker.io, serve_connection(std::move(socket), worker, Slot(open_)), asio::detached);
    }
  }

  Task<> refuse_connection(Socket socket, Worker& worker, [[maybe_unused]] Slot refusing) {
    TimedSocket stream(std::move(socket), worker.deadlines);
    stream.expires_after(kRefusalLingerTime);
    std::string head;
    // (g++ 12 compiled `if (co_await send(...))` here into an illegal instruction.)
    const bool sent = co_await send(stream, head, Response::text(503, std::string(kTooManyConnections)), 11, false);
    if (sent) co_await linger_close(stream, kRefusalLingerTime, kRefusalLingerBytes);
  }

  Task<> serve_connection(Socket socket, Worker& worker, [[maybe_unused]] Slot open) {
    TimedSocket stream(std::move(socket), worker.deadlines);
    error_code ec;
    stream.socket().set_option(tcp::no_delay(true), ec);
    beast::flat_buffer buffer;
    // The head of each answer, its capacity kept from one to the next.
    std::string head;
    Phase phase = Phase::Reading;
    std::optional<std::string> failure;
    try {
      co_await serve_requests(stream, worker, buffer, head, phase);
    } catch (const std::exception& e) {
      failure = e.what();
    } catch (...) {
      failure = "unknown failure";
    }
    if (failure) {
      CORVANE_ERROR(kLogTarget, "HTTP request failed: ", *failure);
      // An answer already on its way cannot be replaced.
      std::optional<Response> last_word;
      if (phase == Phase::Reading) last_word = Response::text(400, std::string(kMalformedPrefix) + *failure);
      if (phase == Phase::Answering) last_word = Response::text(500, std::string(kInternalFailure));
      if (last_word && stream.socket().is_open()) {
        stream.expires_after(settings_.idle_timeout);
        const bool sent = co_await send(stream, head, std::move(*last_word), 11, false);
        if (sent) {
          co_await linger_close(stream, kLingerTime, kLingerBytes);
          co_return;
        }
      }
    }
    stream.socket().shutdown(tcp::socket::shutdown_send, ec);
    stream.socket().close(ec);
  }

  // Serves requests in turn until the connection ends; a request that
  // leaves bytes unread ends with linger_close.
  Task<> serve_requests(TimedSocket& stream, Worker& worker, beast::flat_buffer& buffer, std::string& head,
                        Phase& phase) {
    for (;;) {
      phase = Phase::Reading;
      error_code ec;
      if (buffer.size() == 0) {
        // Idle until the next request begins.
        stream.expires_after(settings_.idle_timeout);
        const size_t got =
            co_await stream.async_read_some(buffer.prepare(kFirstRead), asio::redirect_error(use_task, ec));
        if (ec) co_return;
        buffer.commit(got);
      }
      const RequestUnderWay under_way(*this, worker);
      http::request_parser<http::string_body> parser;
      parser.header_limit(kHeaderLimit);
      // Enforced below, only for bodies that are read. (Beast 1.74 treats an
      // absent limit as zero, so "no limit" is the largest one.)
      parser.body_limit(std::numeric_limits<std::uint64_t>::max());
      stream.expires_after(settings_.header_timeout);
      const size_t header_bytes = co_await read_header(stream, buffer, parser, ec);
      if (ec) {
        std::optional<Response> refusal;
        if (ec == http::error::header_limit) {
          refusal = Response::text(431, std::string(kHeaderTooLarge));
        } else if (!is_disconnect(ec)) {
          refusal = Response::text(400, std::string(kMalformedPrefix) + ec.message());
        }
        if (refusal) co_await refuse_and_close(stream, head, std::move(*refusal));
        co_return;
      }
      if (framing_unknown(parser)) {
        const auto refusal = std::string(kMalformedPrefix) + error_code(http::error::bad_transfer_encoding).message();
        co_await refuse_and_close(stream, head, Response::text(400, refusal));
        co_return;
      }
      Request request = head_of(parser);
      const unsigned version = parser.get().version();
      // An HTTP/1.0 peer may not know Transfer-Encoding at all: an
      // intermediary of that version may have passed the field on without
      // its framing, so the connection ends with this request.
      bool keep_alive = parser.get().keep_alive() &&
                        !(version < 11 && parser.get().count(http::field::transfer_encoding) != 0);

      std::optional<Response> response;
      if (router_.body_need(request) == Router::BodyNeed::Json) {
        const auto length = parser.content_length();
        if (length && *length > kBodyLimit) {
          response = router_.body_too_large(request);
        } else {
          // HTTP/1.0 has no interim answers: its clients send the body
          // without waiting, and an Expect from one is ignored.
          if (version >= 11 && http::token_list{parser.get()[http::field::expect]}.exists("100-continue")) {
            // An interim answer: no fields, and the connection goes on.
            constexpr std::string_view proceed = "HTTP/1.1 100 Continue\r\n\r\n";
            stream.expires_after(settings_.idle_timeout);
            co_await asio::async_write(stream, asio::buffer(proceed.data(), proceed.size()),
                                       asio::redirect_error(use_task, ec));
            if (ec) co_return;
          }
          ec = co_await read_body(stream, buffer, parser, header_bytes);
          if (ec == http::error::body_limit) {
            response = router_.body_too_large(request);
          } else if (ec == http::error::buffer_overflow || ec == http::error::header_limit) {
            response = Response::text(431, std::string(kHeaderTooLarge));
          } else if (ec == beast::error::timeout) {
            co_return;
          } else if (ec) {
            response = router_.body_unreadable(request, ec.message());
          } else {
            request.body = std::move(parser.get().body());
          }
        }
      }
      phase = Phase::Answering;
      if (!response) response = co_await answer(stream, buffer, request);
      if (!response) co_return;  // the client went away before its answer
      // A body left unread would be taken for the next request.
      if (!parser.is_done()) keep_alive = false;
      phase = Phase::Sending;
      stream.expires_after(settings_.idle_timeout);
      const bool sent = co_await send(stream, head, std::move(*response), version, keep_alive);
      if (sent && !parser.is_done()) {
        co_await linger_close(stream, kLingerTime, kLingerBytes);
        co_return;
      }
      if (!sent || !keep_alive) co_return;
    }
  }

  // Reads a request's header block into the parser; the bytes it took.
  // The parser's own limit applies to what one parse step sees, and a step
  // consumes every complete line it finds, so a block trickled in small
  // writes of whole lines would never reach it. The block is therefore
  // counted here, across reads, in bytes and in lines.
  Task<size_t> read_header(TimedSocket& stream, beast::flat_buffer& buffer,
                           http::request_parser<http::string_body>& parser, error_code& ec) {
    // The request line, the fields and the empty line that ends them.
    constexpr size_t kLineLimit = kHeaderFieldLimit + 2;
    size_t taken = 0;
    size_t lines = 0;
    for (;;) {
      if (buffer.size() > 0) {
        const auto data = buffer.data();
        const size_t used = parser.put(data, ec);
        const char* first = static_cast<const char*>(data.data());
        lines += static_cast<size_t>(std::count(first, first + used, '\n'));
        taken += used;
        buffer.consume(used);
        if (ec == http::error::need_more) ec = {};
        if (ec) co_return taken;
        // What is left in the buffer is the part of the block not yet
        // parsed, or, once it is done, what follows it.
        const size_t block = parser.is_header_done() ? taken : taken + buffer.size();
        if (block > kHeaderLimit || lines > kLineLimit) {
          ec = http::error::header_limit;
          co_return taken;
        }
        if (parser.is_header_done()) co_return taken;
      }
      const size_t got =
          co_await stream.async_read_some(buffer.prepare(kFirstRead), asio::redirect_error(use_task, ec));
      if (ec == asio::error::eof) {
        ec = parser.got_some() ? error_code(http::error::partial_message) : error_code(http::error::end_of_stream);
      }
      if (ec) co_return taken;
      buffer.commit(got);
    }
  }

  // Reads the rest of a request whose header has been read. A pause longer
  // than the idle timeout ends it, and so does the body timeout, however
  // steadily the bytes trickle in; the trailer may take what the header
  // block left of the header limit. (While the body is read the buffer holds
  // only what the parser cannot take yet: a chunk-size line or the trailer.)
  Task<error_code> read_body(TimedSocket& stream, beast::flat_buffer& buffer,
                             http::request_parser<http::string_body>& parser, size_t header_bytes) {
    parser.body_limit(kBodyLimit);
    const size_t unlimited = buffer.max_size();
    buffer.max_size(std::max(buffer.size(), kHeaderLimit - std::min(header_bytes, kHeaderLimit)));
    const auto body_deadline = Clock::now() + settings_.body_timeout;
    error_code ec;
    while (!ec && !parser.is_done()) {
      stream.expires_at(std::min(Clock::now() + settings_.idle_timeout, body_deadline));
      co_await http::async_read_some(stream, buffer, parser, asio::redirect_error(use_task, ec));
    }
    buffer.max_size(unlimited);
    // The parser takes a trailer only once all of it is in the buffer, so
    // its bytes are bounded above; its fields join the header's.
    if (!ec && parser.chunked()) {
      const auto& fields = parser.get();
      if (static_cast<size_t>(std::distance(fields.begin(), fields.end())) > kHeaderFieldLimit) {
        ec = http::error::header_limit;
      }
    }
    co_return ec;
  }

  // The answer to a request whose body (if any) has been read; none when
  // the client went away before a deferred answer arrived.
  Task<std::optional<Response>> answer(TimedSocket& stream, beast::flat_buffer& buffer, const Request& request) {
    switch (router_.execution(request)) {
      case Router::Execution::Immediate: co_return router_.handle(request);
      case Router::Execution::Blocking: co_return co_await on_handler_pool(request);
      case Router::Execution::Deferred: co_return co_await deferred_answer(stream, buffer, request);
    }
    co_return router_.handle(request);
  }

  Task<Response> on_handler_pool(const Request& request) {
    co_return co_await asio::async_initiate<decltype(use_task), void(std::exception_ptr, Response)>(
        [this, &request](auto handler) {
          auto waiting = std::make_shared<decltype(handler)>(std::move(handler));
          handlers_->submit([this, &request, waiting] {
            std::exception_ptr failure;
            Response response;
            try {
              response = router_.handle(request);
            } catch (...) {
              failure = std::current_exception();
            }
            const auto executor = asio::get_associated_executor(*waiting);
            asio::post(executor, [waiting, failure, response = std::move(response)]() mutable {
              (*waiting)(failure, std::move(response));
            });
          });
        },
        use_task);
  }

  // Waits for a deferred answer (the relay's) while reading what the client
  // sends meanwhile. Those bytes are its next request, kept in `buffer`, up
  // to one request's worth (a header and a body at their limits); a client
  // that sends more is closed. Reading them is also how the client's end is
  // seen at all: once its bytes have filled the socket's buffers on both
  // sides, its close waits behind them and never arrives. A client that
  // closes, shuts its sending side or breaks the connection has gone, also
  // after sending more; either way the work is abandoned, and with the
  // relay's, its connection to the identity server.
  //
  // The work holds a second descriptor (its own connection) for as long as
  // it runs, so it takes a second place under the connection cap; without
  // one it is refused like a connection past the cap.
  Task<std::optional<Response>> deferred_answer(TimedSocket& stream, beast::flat_buffer& buffer,
                                                const Request& request) {
    auto upstream = Slot::within(open_, max_connections_);
    if (!upstream) co_return router_.with_cors(request, Response::text(503, std::string(kTooManyConnections)));
    struct Wait {
      explicit Wait(const Executor& executor) : wake(executor) {}
      Timer wake;
      std::optional<Response> answer;
      bool client_gone = false;
      bool reading = false;
      bool over = false;
    };
    const auto executor = stream.get_executor();
    auto wait = std::make_shared<Wait>(executor);
    wait->wake.expires_at(Timer::time_point::max());
    auto started = router_.start(request, [wait, executor](Response response) {
      asio::post(executor, [wait, response = std::move(response)]() mutable {
        wait->answer = std::move(response);
        wait->wake.cancel();
      });
    });
    if (auto* refused = std::get_if<Response>(&started)) co_return std::move(*refused);
    auto pending = std::move(std::get<std::unique_ptr<PendingAnswer>>(started));

    // Reads on this thread, so that `wait` and `buffer` are touched by one
    // thread only. Once the wait is over, the read under way (cancelled) is
    // still awaited: what it got belongs to the next request.
    struct ClientRead {
      std::shared_ptr<Wait> wait;
      Socket* socket;
      beast::flat_buffer* buffer;

      void next() {
        if (buffer->size() > kNextRequestLimit) return gone();
        wait->reading = true;
        socket->async_read_some(buffer->prepare(kFirstRead), std::move(*this));
      }
      void operator()(const error_code& ec, size_t got) {
        wait->reading = false;
        buffer->commit(got);
        if (wait->over) {
          wait->wake.cancel();
          return;
        }
        if (ec) return gone();
        next();
      }
      void gone() {
        wait->client_gone = true;
        wait->wake.cancel();
      }
    };
    ClientRead{wait, &stream.socket(), &buffer}.next();
    error_code ignored;
    while (!wait->answer && !wait->client_gone) {
      co_await wait->wake.async_wait(asio::redirect_error(use_task, ignored));
    }
    wait->over = true;
    stream.socket().cancel(ignored);
    while (wait->reading) co_await wait->wake.async_wait(asio::redirect_error(use_task, ignored));
    pending.reset();
    if (!wait->answer || wait->client_gone) co_return std::nullopt;
    co_return std::move(wait->answer);
  }

  // Closing a socket with unread request bytes makes the system reset the
  // connection, which can destroy the answer before the client reads it.
  // So stop sending, then read and drop what the client still sends, for a
  // bounded amount and time, before closing.
  Task<> linger_close(TimedSocket& stream, Clock::duration time, size_t bytes) {
    error_code ec;
    stream.socket().shutdown(tcp::socket::shutdown_send, ec);
    stream.expires_after(time);
    std::array<char, 16 * 1024> scratch;
    size_t drained = 0;
    while (!ec && drained < bytes) {
      drained += co_await stream.async_read_some(asio::buffer(scratch), asio::redirect_error(use_task, ec));
    }
    stream.socket().close(ec);
  }

  // Answers a request that cannot be served to its end, then closes: the
  // rest of it is still arriving, and is drained so that the close does not
  // reset the connection under the answer.
  Task<> refuse_and_close(TimedSocket& stream, std::string& head, Response refusal) {
    const bool sent = co_await send(stream, head, std::move(refusal), 11, false);
    if (sent) co_await linger_close(stream, kLingerTime, kLingerBytes);
  }

  // Writes the answer, its head (built in `head`) and body in one send;
  // false when the connection is gone.
  Task<bool> send(TimedSocket& stream, std::string& head, Response response, unsigned version, bool keep_alive) {
    head.clear();
    append_response_head(head, response, version, keep_alive);
    const std::array<asio::const_buffer, 2> parts{
        asio::buffer(head), sends_body(response) ? asio::buffer(response.body) : asio::const_buffer()};
    error_code ec;
    co_await asio::async_write(stream, parts, asio::redirect_error(use_task, ec));
    co_return !ec;
  }

  // Counts a request from its first byte to the end of its answer, in its
  // I/O thread's count. Once no request has been under way for a while,
  // memory freed after a burst (large answers built on many threads) goes
  // back to the system.
  class RequestUnderWay {
   public:
    RequestUnderWay(Impl& impl, Worker& worker) : impl_(impl), worker_(worker) {
      worker_.active.store(worker_.active.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    }
    ~RequestUnderWay() { impl_.request_ended(worker_); }
    RequestUnderWay(const RequestUnderWay&) = delete;
    RequestUnderWay& operator=(const RequestUnderWay&) = delete;

   private:
    Impl& impl_;
    Worker& worker_;
  };

  // One trim timer at a time, armed when a thread falls idle: when it fires
  // it looks whether requests came and went meanwhile and waits again if
  // so, instead of being re-armed by every request.
  void request_ended(Worker& worker) {
    // Only this thread writes its counts; the trim timer reads them.
    worker.ended.store(worker.ended.load(std::memory_order_relaxed) + 1, std::memory_order_release);
    const size_t active = worker.active.load(std::memory_order_relaxed) - 1;
    worker.active.store(active, std::memory_order_release);
    if (active == 0) arm_trim_timer();
  }

  size_t active_requests() const {
    size_t active = 0;
    for (const auto& worker : workers_) active += worker->active.load(std::memory_order_acquire);
    return active;
  }

  uint64_t ended_requests() const {
    uint64_t ended = 0;
    for (const auto& worker : workers_) ended += worker->ended.load(std::memory_order_acquire);
    return ended;
  }

  void arm_trim_timer() {
    // Looked at before it is set: a flag that stays up while the server is
    // busy is only read, and its cache line stays shared.
    if (stopping_.load() || trim_armed_.load(std::memory_order_relaxed) || trim_armed_.exchange(true)) return;
    asio::post(trim_strand_, [this] { wait_to_trim(ended_requests()); });
  }

  // On the trim strand.
  void wait_to_trim(uint64_t seen) {
    trim_timer_.expires_after(settings_.trim_after_idle);
    trim_timer_.async_wait([this, seen](const error_code& ec) {
      if (ec || stopping_.load()) {
        trim_armed_ = false;
        return;
      }
      const uint64_t ended = ended_requests();
      if (active_requests() == 0 && ended != seen) {
        wait_to_trim(ended);  // idle again, but not for long enough yet
        return;
      }
      if (active_requests() == 0) {
#if defined(__GLIBC__)
        ::malloc_trim(0);
#endif
      }
      trim_armed_ = false;
      // A request that ended while the flag was still up did not arm it.
      if (active_requests() == 0 && ended_requests() != ended) arm_trim_timer();
    });
  }

  Router router_;
  ServerSettings settings_;
  unsigned io_threads_;
  size_t max_connections_;
  // One per I/O thread; the first also accepts and trims.
  std::vector<std::unique_ptr<Worker>> workers_;
  Acceptor acceptor_;
  std::atomic<size_t> open_{0};
  std::atomic<size_t> refusing_{0};
  std::atomic<bool> stopping_{false};
  std::atomic<bool> trim_armed_{false};
  asio::strand<Executor> trim_strand_;
  asio::basic_waitable_timer<Clock, asio::wait_traits<Clock>, asio::strand<Executor>> trim_timer_;
  std::unique_ptr<util::blocking_pool::Pool> handlers_;
};

HttpServer::HttpServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HttpServer::~HttpServer() = default;

Result<std::unique_ptr<HttpServer>, std::string> HttpServer::bind(Router router, uint16_t port,
                                                                  ServerSettings settings) {
  auto impl = std::make_unique<Impl>(std::move(router), settings);
  if (auto bound = impl->bind(port); !bound) return err(bound.error());
  return std::unique_ptr<HttpServer>(new HttpServer(std::move(impl)));
}

uint16_t HttpServer::port() const { return impl_->port(); }
Result<void, std::string> HttpServer::run() { return impl_->run(); }
void HttpServer::stop() { impl_->stop(); }

Result<void, std::string> start_http_server(std::shared_ptr<db::DbPools> pools, std::optional<uint16_t> port) {
  const uint16_t chosen = port.value_or(kDefaultPort);
  const std::string address = "127.0.0.1:" + std::to_string(chosen);
  CORVANE_INFO(kLogTarget, "Starting Corvane HTTP server on ", address);
  auto server = HttpServer::bind(http_router(std::move(pools)), chosen);
  if (!server) return err(server.error());
  CORVANE_INFO(kLogTarget, "Corvane HTTP server listening on ", address);
  return (*server)->run();
}

}  // namespace corvane::http_server
