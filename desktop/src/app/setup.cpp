/*
 * Carries out the shell's setup hook and its helpers, in a fixed order. The app data directory is
 * resolved, created and made private before anything writes into it. The OTLP pipeline follows if
 * a collector URL is built in, then the file logger that may forward to it, then the device ID.
 * After that come the preflight flag, the system-information log and the data move, followed by a
 * second privacy pass for moved entries. The menu is installed last, and the start-up task is
 * started with the application handle. Only a failure to resolve or create the directory makes
 * setup fail; every later problem is logged or printed and setup goes on.
 */
#include "app/setup.hpp"

#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "app/app_data_move.hpp"
#include "app/uuid.hpp"
#include "build_settings.hpp"
#include "core/cells.hpp"
#include "fs/private_files.hpp"
#include "fs/regular_file.hpp"
#include "startup/preflight_checks.hpp"
#include "startup/startup_step_watcher.hpp"
#include "startup/startup_task.hpp"
#include "startup/update_check.hpp"
#include "telemetry/file_logger.hpp"
#include "telemetry/log_rotation.hpp"
#include "telemetry/otlp/batch_processor.hpp"
#include "telemetry/system_info.hpp"
#include "util/io_error.hpp"
#include "util/logging.hpp"
#include "util/text.hpp"
#include "util/trim.hpp"

namespace velmora_studio_lib {
namespace {

constexpr const char* kTarget = "velmora_studio_lib";

using shell::MenuItem;
using Kind = MenuItem::Kind;

// A built-in entry carries no id, title or accelerator; only custom entries have them.
MenuItem item(Kind kind) { return MenuItem{kind, {}, {}, std::nullopt, true}; }
MenuItem custom(std::string id, std::string title, std::string accelerator) {
  return MenuItem{Kind::Custom, std::move(id), std::move(title), std::move(accelerator), true};
}

[[noreturn]] void fatal(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  // 101 is the same status as run's kFatalExitStatus.
  std::exit(101);
}

void eprintln(const std::string& line) { std::fputs((line + "\n").c_str(), stderr); }

// If the log directory cannot be created, the logger is still built, just without a writer.
// Messages are then still shown and forwarded to OTLP, but no file is written.
std::unique_ptr<file_logger::FileLogger> make_file_logger(const std::filesystem::path& app_data_dir,
                                                          std::shared_ptr<otlp::Logger> otlp_logger) {
  file_logger::FileLogger::Options options;
  options.otlp_logger = std::move(otlp_logger);
  options.show = startup::show_log_message;
  // Queue capacity is 10,000 messages.
  options.queue_capacity = 10'000;
  const auto log_dir = app_data_dir / kLogDirectory;
  if (auto made = corvane::files::create_private_directories(log_dir.string()); !made.ok()) {
    eprintln("Failed to setup file logger: " + made.error().to_string());
  } else {
    file_logger::WriterSettings writer;
    writer.log_dir = log_dir;
    options.writer = std::move(writer);
  }
  try {
    return std::make_unique<file_logger::FileLogger>(std::move(options));
  } catch (const std::system_error& e) {
    // Only a failure to start the writer thread is fatal; other exceptions from the constructor
    // propagate.
    fatal(std::string("failed to spawn the log writer thread: ") + e.what());
  }
}

}  // namespace

corvane::Result<std::shared_ptr<otlp::LoggerProvider>, std::string> build_otlp_pipeline(
    const otlp::CollectorSettings& settings, const otlp::EnvReader& env) {
  // An empty URL is rejected before any exporter is built.
  if (settings.base_url.empty()) return corvane::err(std::string("no collector URL is configured"));
  std::string base = settings.base_url;
  while (!base.empty() && base.back() == '/') base.pop_back();
  // A build without a token sends no authorization at all, not an empty one.
  otlp::Headers headers;
  if (!settings.access_token.empty()) headers.emplace_back("authorization", "Bearer " + settings.access_token);
  // The environment reader lets OTEL_EXPORTER_OTLP_* variables shape the exporter configuration.
  // Their errors come back as this function's error.
  auto config = otlp::exporter_config(base + "/v1/logs", std::move(headers), env);
  if (!config) return corvane::err(config.error());
  std::vector<std::unique_ptr<otlp::LogProcessor>> processors;
  try {
    processors.push_back(std::make_unique<otlp::BatchLogProcessor>(
        std::make_unique<otlp::HttpLogExporter>(std::move(*config))));
  } catch (const std::system_error& e) {
    fatal(std::string("failed to spawn the OTLP export thread: ") + e.what());
  }
  return otlp::LoggerProvider::create(std::move(processors));
}

shell::Menu application_menu() {
  shell::Menu menu;
  menu.submenus.push_back({"Velmora Studio",
                           {item(Kind::About), item(Kind::Separator), item(Kind::Services),
                            item(Kind::Separator), item(Kind::Hide), item(Kind::HideOthers),
                            item(Kind::ShowAll), item(Kind::Separator), item(Kind::Quit)}});
  menu.submenus.push_back({"Edit",
                           {item(Kind::Undo), item(Kind::Redo), item(Kind::Separator), item(Kind::Cut),
                            item(Kind::Copy), item(Kind::Paste), item(Kind::SelectAll)}});
  menu.submenus.push_back(
      {"View",
       {custom("zoom_in", "Zoom In", "CmdOrCtrl+="), custom("zoom_out", "Zoom Out", "CmdOrCtrl+Minus"),
        custom("zoom_reset", "Actual Size", "CmdOrCtrl+0"), item(Kind::Separator), item(Kind::Fullscreen)}});
  menu.submenus.push_back(
      {"Window",
       {item(Kind::Minimize), item(Kind::Maximize), item(Kind::Separator), item(Kind::CloseWindow)}});
  return menu;
}

void make_app_data_private(const std::filesystem::path& app_data_dir) {
  namespace files = corvane::files;
  files::make_private(app_data_dir.string());
  const auto log_dir = app_data_dir / kLogDirectory;
  files::make_private(log_dir.string());
  // Inside "logs" only names the file logger recognises as log files are changed.
  files::make_entries_private(log_dir.string(), [](const std::string& name) {
    return file_logger::is_log_file_name(name);
  });
  // Each name is handled whether or not it exists yet. Deeper entries are left alone.
  for (const char* name : {shell::kWebViewDataDirectory, kDeviceIdFile, startup::kStudioStateFile,
                           startup::kUpdateMemoryFile}) {
    files::make_private((app_data_dir / name).string());
  }
}

corvane::Result<std::string, std::string> get_or_create_device_id(const std::filesystem::path& app_data_dir) {
  const auto path = app_data_dir / kDeviceIdFile;
  // Only a regular file of a bounded size is read, without waiting: a named
  // pipe there would hold the main thread, and with it the window, for ever.
  if (auto content = corvane::files::read_regular_file(path.string(), kMaxDeviceIdBytes);
      content.ok() && corvane::text::is_valid_utf8(*content)) {
    std::string_view trimmed = corvane::text::trim_unicode(*content);
    // A file holding only white space counts as blank, so it gets a fresh ID.
    if (!trimmed.empty()) {
      CORVANE_DEBUG(kTarget, "Loaded existing device ID from file");
      return std::string(trimmed);
    }
  }
  auto id = random_uuid_v4();
  // Without random bytes there is no ID to return, so this is fatal rather than an error result.
  if (!id) fatal("Failed to generate a device ID: " + id.error());
  CORVANE_DEBUG(kTarget, "Generated new device ID: ", *id);
  // Replaced whole through a temporary file, so that a crash never leaves
  // a half-written ID behind.
  const std::string target = path.string();
  auto written = corvane::files::replace_private_file(target, *id);
  // A write failure returns an error, so the new ID is not used this run and the next start
  // generates another.
  if (!written.ok()) return corvane::err("Failed to write device ID to file: " + written.error().to_string());
  return *id;
}

corvane::Result<void, std::string> setup_app(shell::SetupApp& app) {
  return setup_app_with(app, startup::spawn_startup_task);
}

corvane::Result<void, std::string> setup_app_with(shell::SetupApp& app, const StartupStarter& start_startup) {
  // 1-3: the app data directory and its cell.
  auto resolved = app.app_data_dir();
  if (!resolved) return corvane::err(resolved.error());
  const std::filesystem::path app_data_dir = *resolved;
  if (auto made = corvane::files::create_private_directories(app_data_dir.string()); !made.ok()) {
    return corvane::err("Failed to create app data directory: " + made.error().to_string());
  }
  // This runs before the logger or the data move can create files with the umask's modes.
  make_app_data_private(app_data_dir);
  // A failed cache is only warned about. The directory itself is ready by now.
  if (!APP_DATA_DIR().set(app_data_dir)) CORVANE_WARN(kTarget, "Failed to cache app data directory path");

  // 4-6: OTLP export, the file logger, the facade.
  // A build without a collector exports nothing and says nothing about it.
  std::shared_ptr<otlp::Logger> otlp_logger;
  // An empty collector URL skips OTLP entirely. otlp_logger stays null and the file logger gets no
  // forwarding.
  if (const auto collector = otlp::collector_settings(); !collector.base_url.empty()) {
    auto pipeline = build_otlp_pipeline(collector);
    if (pipeline) {
      OTEL_LOGGER_PROVIDER().set(*pipeline);
      otlp_logger = (*pipeline)->logger(kOtlpLoggerName);
    } else {
      eprintln("Failed to setup OTEL exporter: " + pipeline.error());
    }
  }
  // Installed even without OTLP. A failure is printed to stderr because no logger may exist to
  // report it.
  if (auto installed = file_logger::install(make_file_logger(app_data_dir, std::move(otlp_logger)));
      !installed) {
    eprintln("Failed to setup logging: " + installed.error());
  }

  // 7: the device ID.
  auto device = get_or_create_device_id(app_data_dir);
  // A missing device ID is logged and setup continues. DEVICE_ID then stays unset.
  if (device) {
    if (!DEVICE_ID().set(*device)) {
      CORVANE_WARN(kTarget, "Failed to set device ID, continuing without it");
    } else {
      CORVANE_DEBUG(kTarget, "Device ID initialized: ", *device);
    }
  } else {
    CORVANE_ERROR(kTarget, "Failed to get or create device ID: ", device.error());
  }

  // 8-10.
  if (!PREFLIGHT_ACKNOWLEDGED().set(false))
    CORVANE_WARN(kTarget, "Failed to initialize preflight acknowledgment flag");
  log_system_information(app.package_version());
  // The migration's failure is only logged.
  if (auto moved = migrate_app_data(app); !moved)
    CORVANE_ERROR(kTarget, "Database migration failed: ", moved.error());
  // The move brings the former directory's entries with their old modes.
  make_app_data_private(app_data_dir);

  // 11: the menu.
  if (auto menu = app.set_menu(application_menu()); !menu) {
    // A Build-stage failure means the menu itself could not be made. Other stages carry a message
    // from installing it.
    if (menu.error().stage == shell::MenuError::Stage::Build) {
      CORVANE_WARN(kTarget, "Failed to create application menu");
    } else {
      CORVANE_WARN(kTarget, "Failed to set application menu: ", menu.error().message);
    }
  }

  // 12-13.
  auto handle = app.handle();
  // The handle cell is filled before the start-up task starts, so anything reading APP_HANDLE
  // after start-up begins finds it set.
  APP_HANDLE().set(handle);
  // Tests substitute this starter so that no real start-up task outlives them.
  start_startup(handle, app.page_origins());
  return {};
}

}  // namespace velmora_studio_lib
