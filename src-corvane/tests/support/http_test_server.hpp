#pragma once
// The backend's HTTP server on a free loopback port, served on a thread for
// the life of the object.

#include <thread>

#include "http/router.hpp"
#include "http/routes.hpp"
#include "http/server.hpp"

namespace corvane::testing {

class TestHttpServer {
 public:
  explicit TestHttpServer(http_server::Router router, http_server::ServerSettings settings = {.io_threads = 4,
                                                                                           .handler_threads = 8});
  ~TestHttpServer();
  TestHttpServer(const TestHttpServer&) = delete;
  TestHttpServer& operator=(const TestHttpServer&) = delete;

  uint16_t port() const { return server_->port(); }

 private:
  std::unique_ptr<http_server::HttpServer> server_;
  std::thread thread_;
};

}  // namespace corvane::testing
