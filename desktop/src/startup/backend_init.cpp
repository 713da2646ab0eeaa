/*
 * Runs the backend's last start-up step once: reports the step, has the backend create the
 * environment with its variables, and on success stores the service addresses and emits them to
 * the front end; a failure ends it with a failure event.
 */
#include "startup/backend_init.hpp"

#include "app/events/app_events.hpp"
#include "backend_client/corvane_client.hpp"
#include "core/cells.hpp"
#include "startup/backend_start.hpp"
#include "startup/failure_text.hpp"
#include "startup/startup_step.hpp"
#include "util/logging.hpp"

namespace velmora_studio_lib::startup {
namespace {

constexpr const char* kTarget = "velmora_studio_lib";

}  // namespace

void initialize_backend(shell::AppHandle& app) {
  CORVANE_DEBUG(kTarget, "Initializing backend");
  emit_log_line(app, "Creating Python environment...");
  // A start-up that failed meanwhile creates no service.
  if (!emit_app_event(app, kStepCompleteEvent, label(StartupStep::StartingBackend))) return;

  auto created = corvane_client::create_environment_with_vars(kApplicationBackendEnv, std::nullopt);
  if (!created) {
    CORVANE_DEBUG(kTarget, "Error initializing backend: ", created.error().display_text());
    emit_app_event(app, kInitializationFailedEvent,
                   startup::failure_payload("Error initializing backend", created.error()));
    return;
  }
  CORVANE_DEBUG(kTarget, kEnvironmentReady);
  emit_log_line(app, "Backend Python environment ready. Starting server...");
  Services services(created->services().begin(), created->services().end());
  // Stored before the event goes out, so a front end acting on the event can already find the
  // connection info.
  CONNECTION_INFO().set(clone_services(services));
  std::string payload;
  try {
    payload = serialize_connection_info(services);
  } catch (const std::exception&) {
    payload = "{}";
  }
  emit_app_event(app, kBackendInitializedEvent, payload);
}

}  // namespace velmora_studio_lib::startup
