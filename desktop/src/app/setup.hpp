#pragma once
// The setup hook: what the window shell calls once, on the main thread,
// while it builds the application. It prepares the app data directory and
// its cell, the log file and OTLP export, the device ID, the
// preflight-acknowledged flag, the system information in the log, the move
// of the former application's data, the menu and the application-handle
// cell, and finally starts the start-up task.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/shell.hpp"
#include "telemetry/otlp/collector.hpp"
#include "telemetry/otlp/http_exporter.hpp"
#include "telemetry/otlp/logs.hpp"
#include "util/result.hpp"

namespace velmora_studio_lib {

inline constexpr const char* kDeviceIdFile = ".device_id";
// A device ID is 36 characters; the bound leaves room for the white space
// a hand-edited file may carry around it.
inline constexpr size_t kMaxDeviceIdBytes = 4096;
inline constexpr const char* kLogDirectory = "logs";
inline constexpr const char* kOtlpLoggerName = "velmora-studio";

// Fails only when the app data directory cannot be resolved or created.
corvane::Result<void, std::string> setup_app(shell::SetupApp& app);

// What the hook calls last, with the application handle and the origins of
// the application's own pages, to start the start-up task; tests pass their
// own so no real start-up outlives them.
using StartupStarter = std::function<void(std::shared_ptr<shell::AppHandle>, std::vector<std::string> page_origins)>;
// setup_app with the given starter in place of the real start-up task.
corvane::Result<void, std::string> setup_app_with(shell::SetupApp& app, const StartupStarter& start_startup);

// Takes the app data directory and the desktop's own entries in it back to
// their user (folders 0700, files 0600 at most): earlier versions made them
// with the umask's modes. The directory itself, "logs" and its log files,
// the web view's storage folder, ".device_id", ".studio" and the update
// record; what lies deeper is left as it is (the backend does its own).
void make_app_data_private(const std::filesystem::path& app_data_dir);

// The ID stored in ".device_id" (trimmed), or a new one written there when
// the file is missing, blank or unreadable (also when it is no regular file
// or longer than kMaxDeviceIdBytes). The error text when a new ID cannot be
// stored.
corvane::Result<std::string, std::string> get_or_create_device_id(const std::filesystem::path& app_data_dir);

// The menu bar: "Velmora Studio", "Edit", "View", "Window".
shell::Menu application_menu();

// The exporter, batch processor and provider; the error text when the
// settings or the OTEL_EXPORTER_OTLP_* variables make that impossible.
corvane::Result<std::shared_ptr<otlp::LoggerProvider>, std::string> build_otlp_pipeline(
    const otlp::CollectorSettings& settings, const otlp::EnvReader& env = otlp::process_env);

}  // namespace velmora_studio_lib
