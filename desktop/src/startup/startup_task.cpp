/*
 * Runs the start-up sequence as one task on the shared async runtime. It waits for the front end,
 * classifies the start, gates on installation checks and updates, spawns the backend task and
 * polls its health, then runs the Python, system-check, migration and initialisation stages. Every
 * stage reads one StartupContext, built by production_context, holding the installation, updater,
 * project backend, version and timings. Once the backend runs, each stage first asks stopped(),
 * which reads the process-wide start-up failure flag. Most failures are logged at debug level and
 * end the sequence quietly; migration failures never end it.
 */
#include "startup/startup_task.hpp"

#include <sstream>
#include <thread>

#include "app/events/app_events.hpp"
#include "backend_client/corvane_client.hpp"
#include "core/async_runtime.hpp"
#include "core/cells.hpp"
#include "core/version.hpp"
#include "startup/backend_init.hpp"
#include "startup/failure_text.hpp"
#include "startup/install_kind.hpp"
#include "startup/installation_checks.hpp"
#include "startup/startup_step.hpp"
#include "startup/system_checks.hpp"
#include "startup/tessal_migration.hpp"
#include "startup/venv_migrations.hpp"
#include "util/logging.hpp"

namespace velmora_studio_lib::startup {
namespace {

constexpr const char* kTarget = "velmora_studio_lib";

// Once the start-up has failed (the backend's task failed after it
// answered), nothing further is reported or started: every later step
// would only fail against servers that have ended.
bool stopped(std::string_view before) {
  if (!startup_failed()) return false;
  CORVANE_DEBUG(kTarget, "The start-up has failed; stopping before ", before);
  return true;
}

// Prints milliseconds as seconds in the stream's default format: 60000 gives "60" and 1500 gives
// "1.5".
std::string seconds_text(std::chrono::milliseconds duration) {
  std::ostringstream out;
  out << duration.count() / 1000.0;
  return out.str();
}

// The start's kind from the studio state as it is now.
std::optional<InstallKind> install_kind(const StartupContext& context) {
  auto app_data = context.installation->app_data_dir();
  if (!app_data) {
    CORVANE_DEBUG(kTarget, "Failed to resolve app data directory");
    return std::nullopt;
  }
  // Only the kind is used; the pair's second member is dropped.
  return detect_install_kind(*app_data, context.version).first;
}

// Runs the four migrations in a fixed order, each regardless of the previous one's result. Their
// failures only reach the debug log.
void run_migrations(const StartupContext& context) {
  shell::AppHandle& app = *context.app;
  auto& projects = *context.projects;
  const Installation& installation = *context.installation;
  if (auto done = migrate_project_venvs(app, installation, projects); !done) {
    CORVANE_DEBUG(kTarget, "Project venv migration failed: ", done.error());
  }
  if (auto done = migrate_project_dependencies(app, installation, projects); !done) {
    CORVANE_DEBUG(kTarget, "Project dependency migration failed: ", done.error());
  }
  if (auto done = migrate_tessal_packages(app, installation, projects); !done) {
    CORVANE_DEBUG(kTarget, "Tessal packages migration failed: ", done.error());
  }
  if (auto done = migrate_hot_reload(app, installation); !done) {
    CORVANE_DEBUG(kTarget, "Hot reload migration failed: ", done.error());
  }
}

}  // namespace

StartupContext production_context(std::shared_ptr<shell::AppHandle> app) {
  StartupContext context;
  context.app = std::move(app);
  context.installation = installed_application();
  context.updater = updater_factory();
  context.projects = client_project_backend();
  context.version = std::string(APP_VERSION);
  // The package hosts feed the two connectivity checks; the other check settings keep their
  // defaults.
  auto hosts = package_hosts();
  context.preflight.checks.package_index_url = std::move(hosts.index_url);
  context.preflight.checks.file_host_url = std::move(hosts.file_host_url);
  return context;
}

// The flag is read before the deadline on every pass, so readiness is seen up to one poll late.
// The defaults poll every 100 ms for at most 60 s.
bool wait_for_frontend_ready(std::chrono::milliseconds poll, std::chrono::milliseconds limit) {
  CORVANE_DEBUG(kTarget, "Waiting for frontend to be ready...");
  const auto began = std::chrono::steady_clock::now();
  for (;;) {
    if (FRONTEND_READY().is_set()) {
      CORVANE_DEBUG(kTarget, "Frontend is ready, proceeding with startup");
      return true;
    }
    if (std::chrono::steady_clock::now() - began >= limit) {
      CORVANE_DEBUG(kTarget, "Frontend ready timeout after ", seconds_text(limit), " seconds, proceeding anyway");
      return false;
    }
    std::this_thread::sleep_for(poll);
  }
}

corvane::Result<void, std::string> wait_for_corvane(shell::AppHandle& app, std::chrono::milliseconds interval,
                                                    uint32_t attempts) {
  uint32_t failed = 0;
  // The first health check comes one interval after the call. With 500 ms and 30 attempts, failure
  // is reported after 30 checks and about 15 s of sleeping.
  std::this_thread::sleep_for(interval);
  for (;;) {
    if (corvane_client::is_corvane_running()) return {};
    if (++failed >= attempts) {
      const std::string text = "corvane failed to start: timed out after " + std::to_string(attempts) + " attempts";
      CORVANE_DEBUG(kTarget, text);
      emit_app_event(app, kInitializationFailedEvent, text);
      return corvane::err(text);
    }
    std::this_thread::sleep_for(interval);
  }
}

void run_startup_sequence(const StartupContext& context) {
  shell::AppHandle& app = *context.app;
  const auto& timings = context.timings;

  // The answer is ignored: after the limit, start-up goes on and its events may go unseen.
  wait_for_frontend_ready(timings.frontend_poll, timings.frontend_limit);

  const auto kind = install_kind(context);
  // An unresolvable app data directory ends start-up here, without any event to the front end.
  if (!kind) return;
  switch (*kind) {
    case InstallKind::Fresh:
      CORVANE_DEBUG(kTarget, "Fresh install detected");
      emit_step(app, StartupStep::FreshInstall);
      break;
    case InstallKind::Upgrade:
      CORVANE_DEBUG(kTarget, "Upgrade detected");
      emit_step(app, StartupStep::UpgradeStartup);
      break;
    case InstallKind::Subsequent:
      CORVANE_DEBUG(kTarget, "Subsequent startup detected");
      emit_step(app, StartupStep::SubsequentStartup);
      break;
  }

  // Each check answers true when start-up must be blocked.
  if (check_app_translocation(app, *context.installation)) {
    CORVANE_DEBUG(kTarget, "Startup blocked due to AppTranslocation");
    return;
  }
  if (check_sidecars(app, *context.installation)) {
    CORVANE_DEBUG(kTarget, "Startup blocked due to missing sidecars");
    return;
  }

  emit_step(app, StartupStep::CheckingForUpdates);
  UpdateMemory memory{{}, context.version};
  // Without an app data directory, the update memory keeps an empty file path and the update check
  // still runs.
  if (auto app_data = context.installation->app_data_dir(); app_data) memory.file = *app_data / kUpdateMemoryFile;
  if (check_for_updates(app, context.updater, timings.update, memory) == UpdateOutcome::Restarting) return;

  // The lambda captures copies of the shared pointers and the options, so the backend task does
  // not depend on this context reference.
  async_runtime::shared().spawn([app = context.app, installation = context.installation, options = context.backend] {
    run_corvane_task(app, installation, options);
  });

  if (auto up = wait_for_corvane(app, timings.health_interval, timings.health_attempts); !up) {
    CORVANE_DEBUG(kTarget, "Failed to wait for corvane: ", up.error());
    return;
  }

  // A false from emit_step also stops the sequence, because it means start-up has failed.
  if (stopped("the Python runtime") || !emit_step(app, StartupStep::EnsuringPythonRuntime)) return;
  if (auto python = corvane_client::ensure_python(); python) {
    CORVANE_DEBUG(kTarget, "Python binary ready at: ", *python);
    emit_step(app, StartupStep::PythonRuntimeReady);
  } else {
    CORVANE_DEBUG(kTarget, "Failed to install bundled Python: ", python.error().display_text());
    // The reason goes with the step, so the screen shows why it failed.
    emit_app_event(app, kStepCompleteEvent,
                   std::string(label(StartupStep::PythonInstallFailed)) + ": " + failure_summary(python.error()));
  }

  // Read anew: a setup completed since the first reading counts.
  const auto kind_now = install_kind(context);
  // Only a start classified Subsequent at this second reading skips the system checks. Fresh and
  // Upgrade starts run them, and an error from them ends start-up.
  if (!kind_now || stopped("the system checks")) return;
  if (*kind_now == InstallKind::Subsequent) {
    CORVANE_DEBUG(kTarget, "Skipping preflight checks - same version already checked");
  } else if (auto checked = run_preflight_checks(app, *context.installation, context.preflight); !checked) {
    CORVANE_DEBUG(kTarget, checked.error());
    return;
  }

  if (stopped("the project migrations")) return;
  run_migrations(context);

  if (stopped("the backend's initialisation")) return;
  // This is the hand-over: initialisation runs as its own task, and the sequence returns right
  // after spawning it.
  async_runtime::shared().spawn([app = context.app] { initialize_backend(*app); });
}

void spawn_startup_task(std::shared_ptr<shell::AppHandle> app, std::vector<std::string> page_origins) {
  StartupContext context = production_context(std::move(app));
  context.backend.page_origins = std::move(page_origins);
  // The context is moved into the task, which owns it for the whole sequence, since
  // run_startup_sequence only borrows it by reference.
  async_runtime::shared().spawn([context = std::move(context)] { run_startup_sequence(context); });
}

}  // namespace velmora_studio_lib::startup
