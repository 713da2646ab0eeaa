#pragma once
// The backend's gRPC server: corvane.EnvManager on 127.0.0.1, started with
// its progress lines, the background uv cache prune and, for the standalone
// backend, the watch on its parent process.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "grpc/env_manager.hpp"
#include "grpc/transport/admission.hpp"
#include "grpc/transport/io_loop.hpp"
#include "grpc/transport/listener.hpp"
#include "services/ports.hpp"
#include "util/result.hpp"

namespace corvane::grpc_server {

inline constexpr char LOG_TARGET[] = "corvane::server";
inline constexpr uint16_t FIRST_SEARCHED_PORT = 50051;
inline constexpr std::string_view NO_PORT_ERROR = "No available port found for starting Corvane";
// The server's error for an address it cannot listen on, before its cause.
inline constexpr std::string_view TRANSPORT_ERROR = "transport error";
inline constexpr std::string_view PARENT_MONITOR_THREAD = "parent-monitor";

// How a server runs its calls and takes its connections; the defaults are
// the backend's own.
struct ServerSettings {
  DispatchSettings dispatch;
  std::chrono::milliseconds accept_retry_pause = transport::ACCEPT_RETRY_PAUSE;
  // Threads that serve connections; 0: one per two cores (at least one).
  unsigned io_threads = 0;
  // Each connection's HTTP/2 windows, stream limit and what it may hold of
  // request messages not yet whole.
  transport::Http2Session::Settings http2;
  // What all connections together may hold of request messages not yet
  // whole beyond their first windows.
  size_t request_memory = 64 * 1024 * 1024;
  // How long a connection may keep its place without using it.
  transport::ConnectionTimes connection_times;
  // Most connections held at once (see transport::Admission); 0:
  // util::default_connection_cap(), half the descriptors the process may open.
  size_t max_connections = 0;
};

// A listening server of the service, HTTP/2 without TLS. Stops when the
// object goes away.
//
// The HTTP/2 and gRPC framing are ours (over nghttp2), not the gRPC
// library's server: that one stops accepting for good after one accept()
// without a free descriptor, and it runs a method on an empty request when
// a message's flag byte is neither 0 nor 1, with no way for the service to
// tell.
class GrpcServer {
 public:
  // Listens on `address` ("127.0.0.1:<port>"; port 0 lets the system pick)
  // and serves `implementor`. Fails with "transport error: " and the
  // system's reason when the address cannot be bound ("Address already in
  // use (os error 98)" when another process listens there).
  static Result<std::unique_ptr<GrpcServer>, std::string> start(const std::string& address,
                                                                std::shared_ptr<const EnvManager> implementor,
                                                                const ServerSettings& settings = {});
  ~GrpcServer();

  uint16_t port() const { return listener_->port(); }
  // Blocks until shutdown() (from another thread) has stopped the server.
  void wait();
  // Stops taking connections and new calls, serves the calls under way to
  // their answers, then ends the server. Safe from any thread, and more
  // than once; returns once the server has ended.
  void shutdown();

 private:
  GrpcServer() = default;
  // Where each accepted connection is admitted, on the listener's thread:
  // it takes a place under the cap and goes to an I/O loop, or is closed.
  void admit(int fd);

  // Destroyed in reverse: the listener first, then the service record
  // (whose pools let running operations finish and post their outcomes),
  // then the loops those outcomes are posted to.
  std::unique_ptr<transport::Admission> admission_;
  std::unique_ptr<transport::RequestMemory> request_memory_;
  std::vector<std::unique_ptr<transport::IoLoop>> loops_;
  // The listener's own.
  size_t next_loop_ = 0;
  std::unique_ptr<grpc_server::EnvManagerServer> service_;
  std::unique_ptr<transport::Listener> listener_;
  std::once_flag shut_down_;
  std::mutex mutex_;
  std::condition_variable ended_;
  bool has_ended_ = false;
};

// Where start_grpc_server looks for a free port, and a look at the server
// once it listens. The defaults are the backend's own.
struct GrpcStartOptions {
  // With GRPC_PORT 0: the search starts here and tries `port_search.range`
  // further ports.
  uint16_t first_searched_port = FIRST_SEARCHED_PORT;
  services::PortSearchOptions port_search;
  // Called on the serving thread once the server listens, before it is
  // waited for; shutting the server down here ends the start normally.
  std::function<void(GrpcServer&)> on_listening;
  // Ports tried in all. Above 1: when the port turns out taken at the bind
  // (another program took it after the search), the next free one above it
  // is tried, and GRPC_PORT then holds the one the server got.
  unsigned bind_attempts = 1;
};

// Starts and serves the gRPC service until the server stops (in normal
// operation: until the process ends). Prints the "[GRPC SERVER]" lines on
// stdout. The port is the GRPC_PORT setting, or with 0 the first free port
// the search finds (from 50051 by default), which is then stored back into GRPC_PORT so that services
// started later are told the real one; so is a port taken after a failed
// bind (options.bind_attempts). Given a parent pid, a thread
// "parent-monitor" ends the process once that parent is gone.
Result<void, std::string> start_grpc_server(std::optional<uint32_t> parent_pid,
                                            const GrpcStartOptions& options = {});

// The request layer in front of the routes: a debug record per request.
void log_grpc_request(std::string_view method, std::string_view uri);

}  // namespace corvane::grpc_server
