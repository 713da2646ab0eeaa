#include "support/http_test_server.hpp"

#include <stdexcept>

namespace corvane::testing {

TestHttpServer::TestHttpServer(http_server::Router router, http_server::ServerSettings settings) {
  auto bound = http_server::HttpServer::bind(std::move(router), 0, settings);
  if (!bound) throw std::runtime_error("cannot bind the test server: " + bound.error());
  server_ = std::move(*bound);
  thread_ = std::thread([this] { (void)server_->run(); });
}

TestHttpServer::~TestHttpServer() {
  server_->stop();
  thread_.join();
}

}  // namespace corvane::testing
