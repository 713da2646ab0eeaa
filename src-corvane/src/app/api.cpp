#include "app/api.hpp"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <mutex>
#include <optional>

#include "app/branch_join.hpp"
#include "db/db.hpp"
#include "http/router.hpp"
#include "http/routes.hpp"
#include "http/server.hpp"
#include "app/lib.hpp"
#include "app/private_data.hpp"
#include "metadata/startup.hpp"
#include "grpc/server.hpp"
#include "util/logging.hpp"
#include "util/text.hpp"

namespace corvane::app {
namespace {

// The stop of one running server, for the other server's branch to use.
// Stopping is asked at most once; a server that starts listening after the
// ask is stopped at once. The stop runs under the lock and the branch
// withdraws it under the same lock before its server goes away, so a stop
// never reaches a server that no longer exists.
class StopSlot {
 public:
  void listening(std::function<void()> stop) {
    std::lock_guard lock(mutex_);
    if (asked_) {
      stop();
      return;
    }
    stop_ = std::move(stop);
  }
  void withdraw() {
    std::lock_guard lock(mutex_);
    stop_ = nullptr;
  }
  void ask() {
    std::lock_guard lock(mutex_);
    if (asked_) return;
    asked_ = true;
    if (stop_) stop_();
    stop_ = nullptr;
  }

 private:
  std::mutex mutex_;
  bool asked_ = false;
  std::function<void()> stop_;
};

// Shared with the branch threads, which run detached.
struct Join {
  std::shared_ptr<app::BranchJoin> branches = std::make_shared<app::BranchJoin>();
  StopSlot grpc;
  StopSlot http;
};

Result<void, std::string> serve_grpc(const std::shared_ptr<Join>& join, const ServeHooks& hooks,
                                     const BindRetry& retry) {
  grpc_server::GrpcStartOptions options;
  options.bind_attempts = retry.attempts;
  options.port_search = retry.search;
  options.on_listening = [join, hook = hooks.grpc_listening](grpc_server::GrpcServer& server) {
    // The server lives until its wait ends, which only this stop brings
    // about, so the pointer stays valid for as long as the slot holds it.
    grpc_server::GrpcServer* running = &server;
    join->grpc.listening([running] { running->shutdown(); });
    if (hook) hook([join] { join->grpc.ask(); });
  };
  auto served = grpc_server::start_grpc_server(std::nullopt, options);
  join->grpc.withdraw();
  return served;
}

// The bind's error for a port another listener holds.
bool address_in_use(const std::string& error) {
  return error.ends_with("(os error " + std::to_string(EADDRINUSE) + ")");
}

Result<void, std::string> serve_http(const std::shared_ptr<Join>& join, const ServeHooks& hooks,
                                     const BindRetry& retry, const http_server::RouterSettings& settings) {
  uint16_t port = HTTP_PORT().get();
  auto pools = db::create_global_pool();
  if (!pools) return err(pools.error().display());
  const auto shared_pools = std::make_shared<db::DbPools>(std::move(pools).value());
  std::string address = "127.0.0.1:" + std::to_string(port);
  CORVANE_INFO(http_server::kLogTarget, "Starting Corvane HTTP server on ", address);
  auto bound = http_server::HttpServer::bind(http_server::http_router(shared_pools, settings), port);
  for (unsigned attempt = 1; !bound && attempt < retry.attempts && address_in_use(bound.error()) && port < 65535;
       ++attempt) {
    const auto next = services::find_available_port(static_cast<uint16_t>(port + 1), retry.search);
    if (!next) break;
    CORVANE_INFO(http_server::kLogTarget, "Port ", port, " was taken before the server could bind it (",
                 bound.error(), "); trying port ", *next);
    port = *next;
    HTTP_PORT().set(port);
    address = "127.0.0.1:" + std::to_string(port);
    bound = http_server::HttpServer::bind(http_server::http_router(shared_pools, settings), port);
  }
  if (!bound) return err(std::move(bound).error());
  CORVANE_INFO(http_server::kLogTarget, "Corvane HTTP server listening on ", address);
  std::shared_ptr<http_server::HttpServer> server = std::move(bound).value();
  join->http.listening([server] { server->stop(); });
  if (hooks.http_listening) hooks.http_listening([join] { join->http.ask(); });
  auto served = server->run();
  join->http.withdraw();
  return served;
}

}  // namespace

std::string CorvaneConfig::debug_text() const {
  return "CorvaneConfig { app_data_path: " + text::quote(app_data_path) +
         ", sidecar_path: " + text::quote(sidecar_path) + ", resources_path: " + text::quote(resources_path) +
         ", grpc_host: " + text::quote(grpc_host) + ", grpc_port: " + std::to_string(grpc_port) +
         ", http_port: " + std::to_string(http_port) + " }";
}

util::Guarded<uint16_t>& HTTP_PORT() {
  static auto* const cell = new util::Guarded<uint16_t>;
  return *cell;
}

Result<void, std::string> initialize(CorvaneConfig config) {
  CORVANE_INFO(LOG_TARGET, "=== Corvane Library Initialization ===");
  CORVANE_INFO(LOG_TARGET, "App Data Path: ", config.app_data_path);
  CORVANE_INFO(LOG_TARGET, "Sidecar Path: ", config.sidecar_path);
  CORVANE_INFO(LOG_TARGET, "Resources Path: ", config.resources_path);
  CORVANE_INFO(LOG_TARGET, "gRPC Host: ", config.grpc_host);
  CORVANE_INFO(LOG_TARGET, "gRPC Port: ", config.grpc_port);
  CORVANE_INFO(LOG_TARGET, "HTTP Port: ", config.http_port);
  CORVANE_INFO(LOG_TARGET, std::string(38, '='));

  const std::string app_data_path = config.app_data_path;
  init_global_state(std::move(config.app_data_path), std::move(config.sidecar_path),
                    std::move(config.resources_path), config.grpc_port, std::move(config.grpc_host));
  HTTP_PORT().set(config.http_port);

  make_backend_data_private(app_data_path, AppDataFolder::Named);
  auto claimed = metadata::reset_services_after_restart(app_data_path);
  if (!claimed) {
    CORVANE_ERROR(LOG_TARGET, "Failed to initialize Corvane metadata file: ", claimed.error().to_string());
    return err(claimed.error().to_string());
  }
  if (*claimed) {
    const std::string text = metadata::in_use_message(app_data_path, **claimed);
    CORVANE_ERROR(LOG_TARGET, text);
    return err(text);
  }

  CORVANE_INFO(LOG_TARGET, "Initializing database migrations...");
  if (auto migrated = db::run_global_migrations(); !migrated) {
    const std::string text = std::string(GLOBAL_MIGRATIONS_FAILED) + migrated.error().display();
    CORVANE_ERROR(LOG_TARGET, text);
    return err(text);
  }
  CORVANE_INFO(LOG_TARGET, "Global database migrations completed");
  if (auto projects = db::migrate_all_project_databases(); !projects) {
    CORVANE_ERROR(LOG_TARGET, "Failed to migrate project databases: ", projects.error().display());
    CORVANE_INFO(LOG_TARGET, "Some project database migrations failed, but continuing with startup");
  } else {
    CORVANE_INFO(LOG_TARGET, "Project database migrations completed");
  }
  CORVANE_INFO(LOG_TARGET, "Database initialized successfully");
  return {};
}

Result<void, std::string> run_servers(const ServeHooks& hooks, const BindRetry& retry,
                                      const std::vector<std::string>& page_origins) {
  http_server::RouterSettings settings;
  for (const auto& origin : page_origins) {
    if (std::find(settings.allowed_origins.begin(), settings.allowed_origins.end(), origin) ==
        settings.allowed_origins.end()) {
      settings.allowed_origins.push_back(origin);
    }
  }
  auto join = std::make_shared<Join>();
  app::BranchJoin::start(join->branches, [join, hooks, retry] { return serve_grpc(join, hooks, retry); });
  app::BranchJoin::start(join->branches, [join, hooks, retry, settings] {
    return serve_http(join, hooks, retry, settings);
  });

  const auto failed = join->branches->wait_first_error(2);
  if (!failed) {
    CORVANE_INFO(LOG_TARGET, "Both servers completed successfully");
    return {};
  }
  const std::string error = *failed;
  CORVANE_INFO(LOG_TARGET, "Server error: ", error);
  // Only the survivor still holds a stop; the failed branch withdrew its own.
  join->grpc.ask();
  join->http.ask();
  // The survivor still logs and releases its pool on its way out; returning
  // before it has ended would let the caller tear down (or exit) under it.
  join->branches->wait_ended(2);
  return err(error);
}

}  // namespace corvane::app
