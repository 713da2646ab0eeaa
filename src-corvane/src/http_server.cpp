// The transport: Boost.Beast over Asio, one coroutine per connection on a
// pool of I/O threads; handlers that block run on a pool of their own so
// that a slow keychain, database or identity server never stalls /health.

#include "http_server.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <array>
#include <limits>
#include <thread>

#include "utils/logging.hpp"
#include "utils/process.hpp"

namespace corvane::http_server {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;

constexpr uint32_t kHeaderLimit = 64 * 1024;
constexpr auto kAcceptRetryPause = std::chrono::seconds(1);
constexpr auto kLingerTime = std::chrono::seconds(2);
constexpr size_t kLingerBytes = 4 * kBodyLimit;

std::string os_error_text(const error_code& ec) {
  return ec.message() + " (os error " + std::to_string(ec.value()) + ")";
}

Request head_of(const http::request_parser<http::string_body>& parser) {
  const auto& message = parser.get();
  Request head;
  head.method = std::string(message.method_string());
  head.target = std::string(message.target());
  for (const auto& field : message) head.headers.add(std::string(field.name_string()), std::string(field.value()));
  return head;
}

}  // namespace

class HttpServer::Impl {
 public:
  Impl(Router router, ServerSettings settings)
      : router_(std::move(router)),
        io_threads_(settings.io_threads != 0 ? settings.io_threads : std::max(1u, std::thread::hardware_concurrency())),
        io_(static_cast<int>(io_threads_)),
        blocking_(settings.blocking_threads != 0 ? settings.blocking_threads : 1),
        acceptor_(io_) {}

  Result<void, std::string> bind(uint16_t port) {
    error_code ec;
    const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
    acceptor_.open(endpoint.protocol(), ec);
    // Asio opens sockets without close-on-exec.
    if (!ec) utils::process::set_close_on_exec(acceptor_.native_handle());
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
    asio::co_spawn(io_, accept_loop(), asio::detached);
    std::vector<std::thread> threads;
    for (unsigned i = 1; i < io_threads_; ++i) threads.emplace_back([this] { io_.run(); });
    io_.run();
    for (auto& t : threads) t.join();
    return {};
  }

  void stop() {
    io_.stop();
  }

  ~Impl() {
    io_.stop();
    blocking_.stop();
    blocking_.join();
  }

 private:
  asio::awaitable<void> accept_loop() {
    asio::steady_timer pause(io_);
    for (;;) {
      error_code ec;
      tcp::socket socket = co_await acceptor_.async_accept(asio::redirect_error(asio::use_awaitable, ec));
      if (ec == asio::error::operation_aborted) co_return;
      if (ec) {
        // Out of descriptors or a connection reset before it was taken:
        // keep the listener and try again shortly.
        pause.expires_after(kAcceptRetryPause);
        co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        continue;
      }
      utils::process::set_close_on_exec(socket.native_handle());
      asio::co_spawn(io_, serve_connection(std::move(socket)), asio::detached);
    }
  }

  asio::awaitable<Response> answer(const Request& request) {
    if (!router_.may_block(request)) co_return router_.handle(request);
    co_return co_await asio::co_spawn(
        blocking_, [this, &request]() -> asio::awaitable<Response> { co_return router_.handle(request); },
        asio::use_awaitable);
  }

  asio::awaitable<void> serve_connection(tcp::socket socket) {
    beast::flat_buffer buffer;
    error_code ec;
    socket.set_option(tcp::no_delay(true), ec);
    for (;;) {
      http::request_parser<http::string_body> parser;
      parser.header_limit(kHeaderLimit);
      // Enforced below, only for bodies that are read. (Beast 1.74 treats an
      // absent limit as zero, so "no limit" is the largest one.)
      parser.body_limit(std::numeric_limits<std::uint64_t>::max());
      co_await http::async_read_header(socket, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
      if (ec) {
        if (ec == http::error::header_limit) co_await send(socket, Response::text(431, "Request header too large"), 11, false);
        else if (ec != http::error::end_of_stream && ec != asio::error::eof && ec != asio::error::connection_reset &&
                 ec != asio::error::operation_aborted) {
          co_await send(socket, Response::text(400, "Malformed request: " + ec.message()), 11, false);
        }
        break;
      }
      Request request = head_of(parser);
      const unsigned version = parser.get().version();
      bool keep_alive = parser.get().keep_alive();

      std::optional<Response> response;
      if (router_.body_need(request) == Router::BodyNeed::Json) {
        const auto length = parser.content_length();
        if (length && *length > kBodyLimit) {
          response = router_.body_too_large(request);
        } else {
          if (http::token_list{parser.get()[http::field::expect]}.exists("100-continue")) {
            http::response<http::empty_body> proceed{http::status::continue_, version};
            co_await http::async_write(socket, proceed, asio::redirect_error(asio::use_awaitable, ec));
            if (ec) break;
          }
          parser.body_limit(kBodyLimit);
          co_await http::async_read(socket, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
          if (ec == http::error::body_limit) {
            response = router_.body_too_large(request);
          } else if (ec) {
            response = router_.body_unreadable(request, ec.message());
          } else {
            request.body = std::move(parser.get().body());
          }
        }
      }
      if (!response) response = co_await answer(request);
      // A body left unread would be taken for the next request.
      if (!parser.is_done()) keep_alive = false;
      const bool sent = co_await send(socket, std::move(*response), version, keep_alive);
      if (sent && !parser.is_done()) {
        co_await linger_close(socket);
        co_return;
      }
      if (!sent || !keep_alive) break;
    }
    socket.shutdown(tcp::socket::shutdown_send, ec);
    socket.close(ec);
  }

  // Closing a socket with unread request bytes makes the system reset the
  // connection, which can destroy the answer before the client reads it.
  // So stop sending, then read and drop what the client still sends, for a
  // bounded amount and time, before closing.
  asio::awaitable<void> linger_close(tcp::socket& socket) {
    error_code ec;
    socket.shutdown(tcp::socket::shutdown_send, ec);
    asio::steady_timer deadline(socket.get_executor());
    deadline.expires_after(kLingerTime);
    deadline.async_wait([&socket](const error_code& waited) {
      error_code ignored;
      if (!waited) socket.close(ignored);
    });
    std::array<char, 16 * 1024> scratch;
    size_t drained = 0;
    while (!ec && drained < kLingerBytes) {
      drained += co_await socket.async_read_some(asio::buffer(scratch), asio::redirect_error(asio::use_awaitable, ec));
    }
    deadline.cancel();
    socket.close(ec);
  }

  // Writes the answer; false when the connection is gone. The answer is
  // taken by value so that its body moves into the message, not copied.
  asio::awaitable<bool> send(tcp::socket& socket, Response response, unsigned version, bool keep_alive) {
    http::response<http::string_body> message{static_cast<http::status>(response.status), version};
    for (const auto& [name, value] : response.headers) message.insert(name, value);
    message.keep_alive(keep_alive);
    error_code ec;
    if (response.omit_body) {
      message.content_length(response.body.size());
      http::response_serializer<http::string_body> serializer{message};
      co_await http::async_write_header(socket, serializer, asio::redirect_error(asio::use_awaitable, ec));
    } else {
      message.body() = std::move(response.body);
      message.prepare_payload();
      co_await http::async_write(socket, message, asio::redirect_error(asio::use_awaitable, ec));
    }
    co_return !ec;
  }

  Router router_;
  unsigned io_threads_;
  asio::io_context io_;
  asio::thread_pool blocking_;
  tcp::acceptor acceptor_;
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
