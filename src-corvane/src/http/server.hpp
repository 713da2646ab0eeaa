#pragma once
// The server of the backend's loopback HTTP API: Boost.Beast on 127.0.0.1.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "http/router.hpp"
#include "util/result.hpp"

namespace corvane::db {
struct DbPools;
}

namespace corvane::http_server {

struct ServerSettings {
  // Threads that run connections; 0: one per two cores (at least one).
  // Each has connections of its own; fewer, busier threads go to sleep and
  // are woken less often per request than one per core, and the clients on
  // the same machine keep cores to run on.
  unsigned io_threads = 0;
  // How long an I/O thread that has just run a handler keeps polling for
  // more before it sleeps. Under a steady load the next request then finds
  // the thread awake, and the client's send does not have to wake it (on a
  // virtual machine that wake-up was a sixth of what a request cost a
  // client on the same machine). An idle server sleeps as before; 0: never
  // polls.
  std::chrono::microseconds poll_before_sleep{100};
  // Most threads for handlers that block (keychain, database); 0: four per
  // core. The pool starts threads as requests wait for one and lets them go
  // after `handler_idle_timeout` without work.
  unsigned handler_threads = 0;
  std::chrono::milliseconds handler_idle_timeout{10'000};
  // Longest wait for the first byte of a request, also between requests on
  // a kept-alive connection; also the longest pause within a body and the
  // longest time to write an answer.
  std::chrono::milliseconds idle_timeout{60'000};
  // Longest time from a request's first byte to the end of its header.
  std::chrono::milliseconds header_timeout{30'000};
  // Longest time from the end of a request's header (or of the interim 100
  // answer it asked for) to the end of its body and trailer. The largest
  // body a route reads (2 MiB) takes a client on this machine milliseconds.
  std::chrono::milliseconds body_timeout{30'000};
  // Most connections served at once; further ones are answered 503 and
  // closed. 0: default_max_connections().
  size_t max_connections = 0;
  // Memory freed during a burst goes back to the system once no request
  // has been under way for this long.
  std::chrono::milliseconds trim_after_idle{1'000};
};

// Half the descriptors the process may open (so that the backend's other
// work keeps the rest), at most 1024 and at least 16.
size_t default_max_connections();

// The listening server. bind() opens the socket; run() serves until stop()
// or a failure.
class HttpServer {
 public:
  // Listens on 127.0.0.1:<port> (0: the system picks one). The error is the
  // operating system's text and code.
  static Result<std::unique_ptr<HttpServer>, std::string> bind(Router router, uint16_t port,
                                                               ServerSettings settings = {});
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // The port actually bound.
  uint16_t port() const;
  // Serves on the calling thread and the I/O threads; returns after stop().
  Result<void, std::string> run();
  // Stops accepting and serving; safe from any thread.
  void stop();

 private:
  class Impl;
  explicit HttpServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The standalone backend's HTTP server: logs, binds 127.0.0.1:<port or
// 8080> and serves the API until it fails (it never stops otherwise).
Result<void, std::string> start_http_server(std::shared_ptr<db::DbPools> pools, std::optional<uint16_t> port);

}  // namespace corvane::http_server
