/*
 * Starts and runs the backend's gRPC server. GrpcServer::start binds a listener, builds the
 * EnvManagerServer with a debug request layer, an Admission cap, a shared RequestMemory and the
 * I/O loops. It then starts the listener, whose accept callback admit spreads connections over the
 * loops in turn. shutdown stops the listener, drains the loops and wakes wait(). start_grpc_server
 * does the process-level setup around it: logger, cache prune, parent monitor, port choice and
 * bind retries. It then blocks until the server ends.
 */
#include "grpc/server.hpp"

#include <grpc/support/log.h>
#include <unistd.h>

#include <algorithm>

#include "process/parent_monitor.hpp"
#include "grpc/python_env_manager.hpp"
#include "util/cores.hpp"
#include "util/descriptor_limit.hpp"
#include "util/global_state.hpp"
#include "util/logging.hpp"
#include "util/stdout_line.hpp"
#include "util/startup_lines.hpp"
#include "services/ports.hpp"
#include "uv/cache_prune.hpp"

namespace corvane::grpc_server {
namespace {

namespace startup_lines = util::startup_lines;

constexpr char LIBRARY_LOG_TARGET[] = "grpc";

// The gRPC library's own diagnostics (of the clients this process runs:
// the desktop application's) become records of the facade instead of lines
// on stderr.
void route_library_log() {
  // The once flag keeps repeated starts in one process from reinstalling the hook.
  static std::once_flag once;
  std::call_once(once, [] {
    // Debug verbosity lets every severity reach the function. ERROR maps to error, INFO to debug,
    // and anything else to trace.
    gpr_set_log_verbosity(GPR_LOG_SEVERITY_DEBUG);
    gpr_set_log_function([](gpr_log_func_args* args) {
      switch (args->severity) {
        case GPR_LOG_SEVERITY_ERROR: CORVANE_ERROR(LIBRARY_LOG_TARGET, args->message); break;
        case GPR_LOG_SEVERITY_INFO: CORVANE_DEBUG(LIBRARY_LOG_TARGET, args->message); break;
        default: CORVANE_TRACE(LIBRARY_LOG_TARGET, args->message); break;
      }
    });
  });
}

// The standalone backend keeps no records: unless a logger is installed
// already (the desktop application's), every record is dropped.
class DroppingLogger final : public log::Logger {
 public:
  // Every level and target is reported disabled, so the facade builds no records for this logger.
  bool enabled(log::Level, std::string_view) const override { return false; }
  void log(const log::Record&) override {}
};

}  // namespace

Result<std::unique_ptr<GrpcServer>, std::string> GrpcServer::start(const std::string& address,
                                                                   std::shared_ptr<const EnvManager> implementor,
                                                                   const ServerSettings& settings) {
  route_library_log();
  std::unique_ptr<GrpcServer> server(new GrpcServer);
  // A bind failure returns before any service, pool or loop is built.
  auto listener = transport::Listener::bind(address, settings.accept_retry_pause);
  if (!listener) {
    CORVANE_DEBUG(LOG_TARGET, "Cannot listen on ", address, ": ", listener.error());
    // The cause goes with it, as the HTTP server's bind failure has it: a
    // "transport error" alone does not tell the user that the port is taken.
    return err(std::string(TRANSPORT_ERROR) + ": " + listener.error());
  }
  server->listener_ = std::move(listener).value();
  server->service_ = std::make_unique<grpc_server::EnvManagerServer>(
      std::move(implementor),
      [](std::string_view method, std::string_view authority, std::string_view path) {
        if (!log::enabled(log::Level::Debug, LOG_TARGET)) return;
        log_grpc_request(method, "http://" + std::string(authority) + std::string(path));
      },
      settings.dispatch);
  // For example, 8 usable cores give 4 loops; 1 core gives 1/2 = 0, raised to 1.
  const unsigned io_threads =
      settings.io_threads != 0 ? settings.io_threads : std::max(1u, util::usable_cores() / 2);
  server->admission_ = std::make_unique<transport::Admission>(
      settings.max_connections != 0 ? settings.max_connections : util::default_connection_cap());
  server->request_memory_ = std::make_unique<transport::RequestMemory>(settings.request_memory);
  for (unsigned i = 0; i < io_threads; ++i) {
    server->loops_.push_back(std::make_unique<transport::IoLoop>(*server->service_, *server->admission_,
                                                                 *server->request_memory_, settings.http2,
                                                                 settings.connection_times));
  }
  // The listener starts last, once `loops_` is full, because admit indexes it. The raw pointer
  // stays valid because shutdown, run from the destructor, stops the listener first.
  server->listener_->start([raw = server.get()](int fd) { raw->admit(fd); });
  return server;
}

void GrpcServer::admit(int fd) {
  // Round robin across the loops: with 3 loops, connections go to 0, 1, 2, 0 and so on. Only the
  // listener thread touches next_loop_.
  transport::IoLoop& loop = *loops_[next_loop_++ % loops_.size()];
  const uint64_t id = loop.new_id();
  // The id is taken first, so the eviction callback can name this connection when Admission wants
  // its place back.
  auto place = admission_->admit([&loop, id] { loop.evict(id); });
  // Every place is taken by a connection with a call under way.
  if (!place) {
    ::close(fd);
    return;
  }
  loop.adopt(fd, id, std::move(place));
}

// Shutting down in the destructor drains the loops before any member is destroyed.
GrpcServer::~GrpcServer() { shutdown(); }

void GrpcServer::wait() {
  std::unique_lock lock(mutex_);
  // The predicate returns at once if the server has already ended and guards against spurious
  // wakeups.
  ended_.wait(lock, [this] { return has_ended_; });
}

void GrpcServer::shutdown() {
  // Concurrent callers block inside call_once until the first one finishes, so every caller
  // returns only after the server has ended.
  std::call_once(shut_down_, [this] {
    // No connection may reach a loop that has ended.
    if (listener_) listener_->stop();
    for (auto& loop : loops_) loop->drain();
    std::lock_guard lock(mutex_);
    has_ended_ = true;
    ended_.notify_all();
  });
}

void log_grpc_request(std::string_view method, std::string_view uri) {
  CORVANE_DEBUG(LOG_TARGET, "gRPC: Incoming request ", method, " ", uri);
}


Result<void, std::string> start_grpc_server(std::optional<uint32_t> parent_pid, const GrpcStartOptions& options) {
  // When set_logger's result is false (a logger is already installed), that logger and its level
  // are left as they are.
  if (log::set_logger(std::make_unique<DroppingLogger>())) log::set_max_level(log::LevelFilter::Trace);

  CORVANE_INFO(LOG_TARGET, startup_lines::GRPC_SERVER_STARTING);
  util::stdout_line("🔧 [GRPC SERVER] " + std::string(startup_lines::GRPC_SERVER_STARTING));

  // The prune runs in the background while startup continues.
  uv::spawn_uv_cache_prune();

  if (parent_pid) {
    CORVANE_INFO(LOG_TARGET, "Starting parent process monitoring for PID ", *parent_pid);
    // If the monitor cannot start, startup ends before a port is chosen.
    if (auto started = process::start_parent_monitor(*parent_pid); !started) return err(started.error());
  } else {
    CORVANE_INFO(LOG_TARGET, "No parent PID provided, skipping parent monitoring");
  }

  uint16_t port = util::global_state::get_grpc_port();
  CORVANE_DEBUG(LOG_TARGET, "Port from global state: ", port);
  // A nonzero GRPC_PORT is used as given, without any search.
  if (port != 0) {
    CORVANE_INFO(LOG_TARGET, "Using supplied gRPC port: ", port);
  } else {
    CORVANE_INFO(LOG_TARGET, "No gRPC port specified, finding an available port...");
    std::optional<uint16_t> found =
        services::find_available_port(options.first_searched_port, options.port_search);
    if (!found) {
      CORVANE_ERROR(LOG_TARGET, "ERROR: No available port found");
      return err(std::string(NO_PORT_ERROR));
    }
    CORVANE_INFO(LOG_TARGET, "Found available port: ", *found);
    port = *found;
    // Services started later are told this port, so it must be the real one.
    util::global_state::set_grpc_port(port);
  }

  std::string address = "127.0.0.1:" + std::to_string(port);
  CORVANE_DEBUG(LOG_TARGET, "Parsing address: ", address);
  CORVANE_DEBUG(LOG_TARGET, "Successfully parsed address: ", address);

  CORVANE_DEBUG(LOG_TARGET, "Creating PythonEnvManager...");
  auto manager = std::make_shared<const PythonEnvManager>();
  CORVANE_DEBUG(LOG_TARGET, "Building gRPC server...");

  // Starts as an error only so that it exists before the loop; the first attempt overwrites it.
  Result<std::unique_ptr<GrpcServer>, std::string> server = err(std::string(TRANSPORT_ERROR));
  for (unsigned attempt = 1;; ++attempt) {
    CORVANE_INFO(LOG_TARGET, "✓ ", startup_lines::GRPC_SERVER_BINDING, " ", address);
    util::stdout_line("✅ [GRPC SERVER] " + std::string(startup_lines::GRPC_SERVER_BINDING) + " " + address);
    server = GrpcServer::start(address, manager);
    if (server) break;
    CORVANE_ERROR(LOG_TARGET, "✗ ERROR: Failed to start gRPC server on ", address, ": ", server.error());
    util::stdout_line("❌ [GRPC SERVER] ERROR: Failed to start gRPC server on " + address + ": " + server.error());
    // The transport names no cause; a port that is taken now is the one
    // cause another port can cure.
    services::PortSearchOptions only_this = options.port_search;
    // A range of 0 makes the search check only `port` itself.
    only_this.range = 0;
    // Gives up when the attempts are used up, when port + 1 would overflow uint16_t, or when the
    // port is free now, so that it was not taken. With the default bind_attempts of 1, the first
    // failure is returned.
    if (attempt >= options.bind_attempts || port == 65535 || services::find_available_port(port, only_this)) {
      return err(std::move(server).error());
    }
    // Searches upward from the next port over the full configured range.
    const auto next = services::find_available_port(static_cast<uint16_t>(port + 1), options.port_search);
    if (!next) return err(std::move(server).error());
    CORVANE_INFO(LOG_TARGET, "Port ", port, " was taken before the server could bind it; trying port ", *next);
    port = *next;
    // GRPC_PORT follows each new port, so it always holds the one being bound.
    util::global_state::set_grpc_port(port);
    address = "127.0.0.1:" + std::to_string(port);
  }
  // A shutdown inside on_listening makes the wait below return at once.
  if (options.on_listening) options.on_listening(*server.value());
  // Blocks this thread for the server's whole life; only shutdown() elsewhere ends it.
  server.value()->wait();
  CORVANE_INFO(LOG_TARGET, "Server at ", address, " has shut down gracefully");
  util::stdout_line("✅ [GRPC SERVER] Server at " + address + " has shut down gracefully");
  return {};
}

}  // namespace corvane::grpc_server
