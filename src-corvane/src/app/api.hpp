#pragma once
// The backend started inside another program (the desktop application): the
// same start-up steps as `corvane start`, configured by a record instead of a
// command line, reporting through the host's logger, without a parent
// monitor. initialize() prepares settings, metadata and databases;
// run_servers() then serves gRPC and HTTP until the first of them fails.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "services/ports.hpp"
#include "util/global_state.hpp"
#include "util/result.hpp"

namespace corvane::app {

inline constexpr char LOG_TARGET[] = "corvane::api";
inline constexpr std::string_view GLOBAL_MIGRATIONS_FAILED = "Failed to run global migrations: ";

struct CorvaneConfig {
  std::string app_data_path;
  std::string sidecar_path;
  std::string resources_path;
  std::string grpc_host;
  uint16_t grpc_port = 0;
  uint16_t http_port = 0;

  // "CorvaneConfig { app_data_path: \"...\", ..., http_port: 8080 }".
  std::string debug_text() const;
};

// The HTTP port run_servers() listens on, stored by initialize().
util::Guarded<uint16_t>& HTTP_PORT();

// Logs the configuration, replaces the process-wide settings, claims the
// metadata file (forgetting the services of an earlier process) and brings
// the global and project databases to the current schema. Fails when the
// metadata file cannot be initialised or the global migrations fail; failed
// project databases are only logged.
Result<void, std::string> initialize(CorvaneConfig config);

// A look at the servers for tests: each is called once its server listens,
// with a function that stops that server.
struct ServeHooks {
  std::function<void(std::function<void()> stop)> grpc_listening;
  std::function<void(std::function<void()> stop)> http_listening;
};

// How the servers bind their ports. With more than one attempt, a server
// whose port another program took after the search takes the next free port
// above it, up to `attempts` ports in all, and stores the port it got
// (GRPC_PORT, HTTP_PORT) before its listening hook runs.
struct BindRetry {
  unsigned attempts = 1;
  services::PortSearchOptions search;
};

// Runs the gRPC server (port and host from the settings) and the HTTP server
// (HTTP_PORT, with the global connection pool created first) together. The
// first error of either stops the other and, once that one has ended, is the
// result; success only when both ended without one. The HTTP API serves the
// pages of `page_origins` (the host program's own) beside the origins it is
// configured with.
Result<void, std::string> run_servers(const ServeHooks& hooks = {}, const BindRetry& retry = {},
                                      const std::vector<std::string>& page_origins = {});

}  // namespace corvane::app
