#include "support/loopback_http.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <limits>

namespace corvane::testing {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

std::optional<std::string> first(const std::vector<std::pair<std::string, std::string>>& headers,
                                 const std::string& name) {
  for (const auto& [key, value] : headers) {
    if (key == name) return value;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> HttpAnswer::header(const std::string& name) const { return first(headers, name); }
std::optional<std::string> RecordedRequest::header(const std::string& name) const { return first(headers, name); }

std::vector<std::string> HttpAnswer::all(const std::string& name) const {
  std::vector<std::string> out;
  for (const auto& [key, value] : headers) {
    if (key == name) out.push_back(value);
  }
  return out;
}

namespace {

HttpAnswer read_answer(asio::ip::tcp::socket& socket, beast::flat_buffer& buffer, bool head_request) {
  http::response_parser<http::string_body> parser;
  parser.body_limit(std::numeric_limits<std::uint64_t>::max());
  parser.skip(head_request);
  http::read(socket, buffer, parser);
  const auto& message = parser.get();
  HttpAnswer answer;
  answer.status = static_cast<int>(message.result_int());
  for (const auto& field : message) {
    answer.headers.emplace_back(lower(std::string(field.name_string())), std::string(field.value()));
  }
  answer.body = message.body();
  return answer;
}

}  // namespace

HttpAnswer send_raw(uint16_t port, const std::string& raw, bool head_request) {
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  socket.connect({asio::ip::address_v4::loopback(), port});
  boost::system::error_code ignored;  // the server may answer before taking the whole request
  asio::write(socket, asio::buffer(raw), ignored);
  beast::flat_buffer buffer;
  return read_answer(socket, buffer, head_request);
}

std::vector<HttpAnswer> send_pipelined(uint16_t port, const std::string& raw, size_t count) {
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  socket.connect({asio::ip::address_v4::loopback(), port});
  asio::write(socket, asio::buffer(raw));
  beast::flat_buffer buffer;
  std::vector<HttpAnswer> answers;
  for (size_t i = 0; i < count; ++i) answers.push_back(read_answer(socket, buffer, false));
  return answers;
}

HttpAnswer send_request(uint16_t port, const std::string& method, const std::string& target,
                        const std::vector<std::pair<std::string, std::string>>& headers, const std::string& body) {
  std::string raw = method + " " + target + " HTTP/1.1\r\n";
  bool has_host = false;
  for (const auto& [name, value] : headers) {
    has_host = has_host || lower(name) == "host";
    raw += name + ": " + value + "\r\n";
  }
  if (!has_host) raw += "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  if (!body.empty() || method == "POST") raw += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  raw += "Connection: close\r\n\r\n" + body;
  return send_raw(port, raw, method == "HEAD");
}

std::string FakeHttpServer::reply(int status, const std::string& body, const std::string& content_type,
                                  const std::vector<std::pair<std::string, std::string>>& headers) {
  std::string raw = "HTTP/1.1 " + std::to_string(status) + " Scripted\r\n";
  if (!content_type.empty()) raw += "Content-Type: " + content_type + "\r\n";
  for (const auto& [name, value] : headers) raw += name + ": " + value + "\r\n";
  raw += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  return raw;
}

FakeHttpServer::FakeHttpServer(Script script)
    : script_(std::move(script)), acceptor_([this](int fd) { serve(fd); }) {}

FakeHttpServer::~FakeHttpServer() = default;

std::vector<RecordedRequest> FakeHttpServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void FakeHttpServer::serve(int fd) {
  asio::io_context io;
  asio::ip::tcp::socket socket(io, asio::ip::tcp::v4(), fd);
  beast::flat_buffer buffer;
  http::request_parser<http::string_body> parser;
  parser.body_limit(std::numeric_limits<std::uint64_t>::max());
  boost::system::error_code ec;
  http::read(socket, buffer, parser, ec);
  if (ec) return;
  RecordedRequest request;
  const auto& message = parser.get();
  request.method = std::string(message.method_string());
  request.target = std::string(message.target());
  for (const auto& field : message) request.headers.emplace_back(lower(std::string(field.name_string())), std::string(field.value()));
  request.body = message.body();
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
  }
  const std::string raw = script_(request);
  asio::write(socket, asio::buffer(raw), ec);
  socket.shutdown(asio::ip::tcp::socket::shutdown_send, ec);
}

}  // namespace corvane::testing
