#pragma once
// The backend library started inside this process: two free loopback ports,
// the library initialised from a CorvaneConfig, then its gRPC and HTTP
// servers run until the first of them fails. A port found free may be taken
// by another program before the server binds it: the server then takes the
// next free one, a few times. Each port is published where the desktop side
// looks for it once its server listens there, so what the desktop and the
// front end are told is where this process's backend is. Every failure
// reaches the front end as `backend:initialization-failed`.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>
#include <string_view>

#include "app/api.hpp"
#include "app/events/app_events.hpp"
#include "shell/shell.hpp"
#include "startup/installation.hpp"
#include "services/ports.hpp"
#include "util/result.hpp"

namespace velmora_studio_lib::startup {

struct BackendStartOptions {
  uint16_t first_grpc_port = 50051;
  uint16_t first_http_port = 8080;
  corvane::services::PortSearchOptions port_search;
  // Ports each server tries in all before its bind failure ends the start.
  unsigned bind_attempts = 5;
  // A look at the running servers (tests stop them through it).
  corvane::app::ServeHooks serve_hooks;
  // The origins of the window's own pages, whose requests the HTTP API
  // serves beside those it is configured with: the development server's in
  // a build whose window loads it.
  std::vector<std::string> page_origins;
};

// The variables the backend hands to the service processes it starts:
// version, session and device ids, and the log collector's endpoint and
// authorization header.
std::map<std::string, std::string> service_variables();

// The start itself; returns when the servers have ended or a step failed
// (then with the text it also emitted).
corvane::Result<void, std::string> start_corvane_inner(shell::AppHandle& app,
                                                       const startup::Installation& installation,
                                                       const BackendStartOptions& options = {});

// The body of the backend task: runs the start under a guard that turns an
// escaping exception into a failure event, and reports a failed start once
// more as "Corvane task failed: <text>".
void run_corvane_task(std::shared_ptr<shell::AppHandle> app, std::shared_ptr<const startup::Installation> installation,
                      BackendStartOptions options = {});

}  // namespace velmora_studio_lib::startup
