#pragma once
// Raw HTTP over loopback for tests: a client that sends exact bytes and
// parses one answer, and a scripted fake server that records what it gets.

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/loopback.hpp"

namespace corvane::testing {

struct HttpAnswer {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // in arrival order, names lower-cased
  std::string body;

  // The first value of a header (name in lower case), if any.
  std::optional<std::string> header(const std::string& name) const;
  // Every value of a header, in arrival order.
  std::vector<std::string> all(const std::string& name) const;
};

// Sends `raw` to 127.0.0.1:<port> and reads one answer; `head_request`
// expects an answer without a body. Throws on connection failures.
HttpAnswer send_raw(uint16_t port, const std::string& raw, bool head_request = false);
// Sends `raw` (several requests) on one connection and reads `count` answers.
std::vector<HttpAnswer> send_pipelined(uint16_t port, const std::string& raw, size_t count);

// A request built from parts; Host is 127.0.0.1:<port> unless `headers`
// names one, Content-Length is added for a body, and Connection: close.
HttpAnswer send_request(uint16_t port, const std::string& method, const std::string& target,
                        const std::vector<std::pair<std::string, std::string>>& headers = {},
                        const std::string& body = "");

struct RecordedRequest {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;  // names lower-cased
  std::string body;

  std::optional<std::string> header(const std::string& name) const;
};

// Answers every connection's one request with the reply of `script` (the raw
// bytes of an HTTP answer) and closes it. Listens on 127.0.0.1, a free port.
class FakeHttpServer {
 public:
  using Script = std::function<std::string(const RecordedRequest&)>;
  explicit FakeHttpServer(Script script);
  ~FakeHttpServer();
  FakeHttpServer(const FakeHttpServer&) = delete;
  FakeHttpServer& operator=(const FakeHttpServer&) = delete;

  uint16_t port() const { return acceptor_.port(); }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port()) + path; }
  std::vector<RecordedRequest> requests() const;

  // A complete raw answer with Content-Length and Connection: close.
  static std::string reply(int status, const std::string& body, const std::string& content_type = "application/json",
                           const std::vector<std::pair<std::string, std::string>>& headers = {});

 private:
  void serve(int fd);

  Script script_;
  mutable std::mutex mutex_;
  std::vector<RecordedRequest> requests_;
  LoopbackAcceptor acceptor_;  // last: stopped before the members it serves with go
};

}  // namespace corvane::testing
