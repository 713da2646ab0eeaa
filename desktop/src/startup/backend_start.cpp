/*
 * Starts the backend library inside this process: finds free loopback ports for gRPC and HTTP,
 * checks the installation's directories, supplies the service variables, initialises the library
 * and then runs its servers, which block until they end. fail and fail_logged emit the failure
 * event before returning the text, so each early return in start_corvane_inner has told the front
 * end already. Each port is published from a listening hook with the value the server reports, not
 * the one found free. run_corvane_task wraps the start, turning a returned error or an exception
 * into one more failure event.
 */
#include "startup/backend_start.hpp"

#include <map>

#include "app/api.hpp"
#include "app/events/app_events.hpp"
#include "backend_client/corvane_client.hpp"
#include "core/cells.hpp"
#include "core/version.hpp"
#include "services/service_environment.hpp"
#include "telemetry/otlp/collector.hpp"
#include "util/global_state.hpp"
#include "util/logging.hpp"
#include "util/stdout_line.hpp"
#include "util/text.hpp"

namespace velmora_studio_lib::startup {
namespace {

constexpr const char* kTarget = "velmora_studio_lib";

// Through the log's echo once the log is installed: nothing here waits for
// standard output.
void print_line(const std::string& line) { corvane::util::stdout_line(line); }

// Ends the start with `text`, after telling the front end.
corvane::Result<void, std::string> fail(shell::AppHandle& app, std::string text) {
  emit_app_event(app, kInitializationFailedEvent, text);
  return corvane::err(std::move(text));
}

// Records the text in the debug log as well; used for the directory checks, whose failures print
// nothing to standard output.
corvane::Result<void, std::string> fail_logged(shell::AppHandle& app, std::string text) {
  CORVANE_DEBUG(kTarget, text);
  return fail(app, std::move(text));
}

// The port cell takes its first value only: a second publish leaves it unchanged and just warns,
// in the debug log and on standard output.
void publish_http_port(uint16_t http_port) {
  CORVANE_DEBUG(kTarget, "Setting Corvane HTTP port: ", http_port);
  print_line("🔧 [CORVANE STARTUP] Setting HTTP port global to: " + std::to_string(http_port));
  if (CORVANE_HTTP_PORT().set(http_port)) {
    CORVANE_DEBUG(kTarget, "Successfully set CORVANE_HTTP_PORT to ", http_port);
    print_line("✅ [CORVANE STARTUP] Successfully set CORVANE_HTTP_PORT to " + std::to_string(http_port));
  } else {
    CORVANE_DEBUG(kTarget, "Warning: CORVANE_HTTP_PORT was already set");
    print_line("⚠️ [CORVANE STARTUP] Warning: CORVANE_HTTP_PORT was already set");
  }
}

}  // namespace

// With no access token the headers variable is still present, as an empty text.
std::map<std::string, std::string> service_variables() {
  const auto collector = otlp::collector_settings();
  return {
      {"VELMORA_STUDIO_VERSION", std::string(APP_VERSION)},
      {"SESSION_ID", session_id()},
      {"DEVICE_ID", device_id()},
      {"OTEL_EXPORTER_OTLP_ENDPOINT", collector.base_url},
      {"OTEL_EXPORTER_OTLP_HEADERS",
       collector.access_token.empty() ? std::string() : "Authorization=Bearer " + collector.access_token},
  };
}

corvane::Result<void, std::string> start_corvane_inner(shell::AppHandle& app,
                                                       const startup::Installation& installation,
                                                       const BackendStartOptions& options) {
  CORVANE_DEBUG(kTarget, "start_corvane_inner called");

  // Each search starts at the configured first port; finding nothing for either server ends the
  // start before any directory is looked at.
  const auto grpc_port = corvane::services::find_available_port(options.first_grpc_port, options.port_search);
  if (!grpc_port) {
    CORVANE_DEBUG(kTarget, "Unable to find available port for starting Corvane gRPC");
    return fail(app, "No available port found for starting Corvane gRPC");
  }
  CORVANE_DEBUG(kTarget, "Found available port for Corvane gRPC: ", *grpc_port);

  const auto http_port = corvane::services::find_available_port(options.first_http_port, options.port_search);
  if (!http_port) {
    CORVANE_DEBUG(kTarget, "Unable to find available port for starting Corvane HTTP");
    print_line("❌ [CORVANE STARTUP] Unable to find available port for starting Corvane HTTP");
    return fail(app, "No available port found for starting Corvane HTTP");
  }
  CORVANE_DEBUG(kTarget, "Found available port for Corvane HTTP: ", *http_port);
  print_line("🌐 [CORVANE STARTUP] Found available HTTP port: " + std::to_string(*http_port));

  auto sidecar = installation.sidecar_dir();
  if (!sidecar) return fail_logged(app, "Failed to resolve sidecar directory: " + sidecar.error());
  // The paths reach the library as text in CorvaneConfig, so one that is not valid UTF-8 ends the
  // start here.
  if (!corvane::text::is_valid_utf8(sidecar->string())) return fail_logged(app, "Sidecar path contains invalid UTF-8");
  auto app_data = installation.app_data_dir();
  if (!app_data) return fail_logged(app, "Failed to get app data directory: " + app_data.error());
  if (!corvane::text::is_valid_utf8(app_data->string())) {
    return fail_logged(app, "App data path contains invalid UTF-8");
  }
  auto resources = installation.resource_dir();
  if (!resources) return fail_logged(app, "Failed to resolve resource directory: " + resources.error());

  // Handed to the backend's child-environment builder rather than set in
  // this process's environment: other threads run already, and changing the
  // environment under them is not safe.
  corvane::services::supply(service_variables());

  if (!corvane::text::is_valid_utf8(resources->string())) {
    return fail_logged(app, "Resource path contains invalid UTF-8");
  }

  // Both servers bind to loopback only, with the ports found above as their first choice.
  corvane::app::CorvaneConfig config{app_data->string(), sidecar->string(), resources->string(), "127.0.0.1",
                                     *grpc_port, *http_port};
  CORVANE_DEBUG(kTarget, "Initializing Corvane library with config: ", config.debug_text());
  print_line("🔧 [CORVANE STARTUP] Initializing Corvane library with gRPC port " + std::to_string(*grpc_port) +
             " and HTTP port " + std::to_string(*http_port));
  emit_log_line(app, "Initializing Corvane...");

  if (auto initialized = corvane::app::initialize(std::move(config)); !initialized) {
    const std::string text = "Failed to initialize Corvane: " + initialized.error();
    CORVANE_DEBUG(kTarget, "✗ ", text);
    print_line("❌ [CORVANE STARTUP] " + text);
    return fail(app, text);
  }
  CORVANE_DEBUG(kTarget, "✓ Corvane library initialized successfully");
  print_line("✅ [CORVANE STARTUP] Corvane library initialized successfully");
  emit_log_line(app, "Corvane initialized, starting gRPC and HTTP servers...");
  CORVANE_DEBUG(kTarget, "→ Starting Corvane gRPC server on port ", *grpc_port, " and HTTP server on port ",
                *http_port);
  print_line("🚀 [CORVANE STARTUP] Starting Corvane servers - gRPC on port " + std::to_string(*grpc_port) +
             " and HTTP on port " + std::to_string(*http_port));

  // Published once listening: the port found free may have gone to
  // another program meanwhile, and the server then listens on another one.
  corvane::app::ServeHooks hooks;
  // Reads the port the gRPC server actually listens on from the global state; the lambdas capture
  // options by reference, which holds because run_servers returns only after the servers end.
  hooks.grpc_listening = [&options](std::function<void()> stop) {
    corvane_client::GRPC_PORT().set(corvane::util::global_state::get_grpc_port());
    // The caller's hook runs after the port is published, so a test stopping the servers through
    // it sees the published port.
    if (options.serve_hooks.grpc_listening) options.serve_hooks.grpc_listening(std::move(stop));
  };
  hooks.http_listening = [&options](std::function<void()> stop) {
    // Likewise the HTTP port comes from the library's own cell rather than from *http_port.
    publish_http_port(corvane::app::HTTP_PORT().get());
    if (options.serve_hooks.http_listening) options.serve_hooks.http_listening(std::move(stop));
  };
  // Each server tries up to bind_attempts ports, searching on with the same options as the first
  // search.
  const corvane::app::BindRetry retry{options.bind_attempts, options.port_search};
  // page_origins extends the origins whose requests the HTTP API serves; this call returns when
  // the servers end or the first of them fails.
  if (auto served = corvane::app::run_servers(hooks, retry, options.page_origins); !served) {
    const std::string text = "Corvane servers error: " + served.error();
    CORVANE_DEBUG(kTarget, "✗ ", text);
    print_line("❌ [CORVANE STARTUP] " + text);
    return fail(app, text);
  }
  CORVANE_DEBUG(kTarget, "Corvane servers shut down gracefully");
  print_line("✅ [CORVANE STARTUP] Corvane servers shut down gracefully");
  // Success means the servers ended without error, not merely that they started.
  return {};
}

// Shared ownership of the handle and installation, and options taken by value, keep them alive for
// as long as the task runs.
void run_corvane_task(std::shared_ptr<shell::AppHandle> app, std::shared_ptr<const startup::Installation> installation,
                      BackendStartOptions options) {
  CORVANE_DEBUG(kTarget, "Corvane spawn task started");
  std::string panic;
  try {
    CORVANE_DEBUG(kTarget, "About to await Corvane future");
    auto started = start_corvane_inner(*app, *installation, options);
    if (started) {
      CORVANE_DEBUG(kTarget, "Corvane future completed successfully");
      return;
    }
    CORVANE_ERROR(kTarget, "Corvane task failed: ", started.error());
    // A returned error was already emitted by fail, so the front end gets a second event carrying
    // the same text with this prefix.
    emit_app_event(*app, kInitializationFailedEvent, "Corvane task failed: " + started.error());
    return;
  } catch (const std::exception& e) {
    panic = e.what();
  } catch (...) {
    // Anything thrown that is not a std::exception is reported as "Unknown panic".
    panic = "Unknown panic";
  }
  CORVANE_ERROR(kTarget, "Corvane task panicked: ", panic);
  emit_app_event(*app, kInitializationFailedEvent, "Corvane task panicked: " + panic);
}

}  // namespace velmora_studio_lib::startup
