/*
 * Starts a project's preview server, or reports the one already running. start_preview reads the
 * environment metadata three times: to find the project's directory and services, to collect every
 * recorded port, and to look up a backend service. It then picks a port with choose_port, spawns
 * the preview command, opens the log, and starts two detached threads that copy the child's pipes
 * into that shared log. The process is recorded last, and every failure after the spawn stops the
 * child's tree through abandon before the status is returned.
 */
#include "handlers/start_preview.hpp"

#include <signal.h>

#include <filesystem>
#include <set>
#include <system_error>
#include <thread>

#include "fs/private_files.hpp"
#include "metadata/store.hpp"
#include "preview/preview_command.hpp"
#include "uv/uv_commands.hpp"
#include "env/create_env.hpp"
#include "util/global_state.hpp"
#include "services/ports.hpp"
#include "services/service_records.hpp"
#include "util/stderr_line.hpp"
#include "util/text.hpp"
#include "process/tree_stop.hpp"

namespace corvane::handlers::start_preview {

namespace fs = std::filesystem;
using metadata::ServiceType;
using util::stderr_line;
using process::Pid;
using process::UniqueFd;

namespace {

Status metadata_failure(const std::string& project_id, const std::string& error) {
  return Status::internal("Failed to read metadata for project " + text::clip(project_id) + ": " + error);
}

// No scheme is added: port 8050 gives "localhost:8050", the url of every answer.
std::string url_for(uint16_t port) { return "localhost:" + std::to_string(port); }

StartPreviewResponse answer(uint16_t port) {
  StartPreviewResponse response;
  response.set_url(url_for(port));
  return response;
}

// The port of a preview of this project that still runs, if one is recorded.
std::optional<uint16_t> running_preview_port(const std::vector<metadata::Service>& services) {
  // Records that are not previews or have no pid are passed over, and so is a recorded pid whose
  // process has ended, after a log line. The first live preview with a port wins; a live one
  // without a port lets the search go on, and finding none leads to a new preview.
  for (const auto& service : services) {
    if (service.service_type != ServiceType::Preview || !service.pid) continue;
    if (!process::is_alive(*service.pid)) {
      stderr_line("Preview PID " + std::to_string(*service.pid) + " found in config but process is not running");
      continue;
    }
    if (service.port) {
      stderr_line("Preview already running with PID " + std::to_string(*service.pid) + " on port " +
                  std::to_string(*service.port));
      return service.port;
    }
  }
  return std::nullopt;
}

// Ports come out in ascending order, as std::set keeps them: {8051, 8050} prints "{8050, 8051}",
// and an empty set prints "{}".
std::string port_set_text(const std::set<uint16_t>& ports) {
  std::string out = "{";
  for (auto it = ports.begin(); it != ports.end(); ++it) {
    if (it != ports.begin()) out += ", ";
    out += std::to_string(*it);
  }
  return out + "}";
}

// The first port from ports.first that is free on the machine and not
// recorded for any service; none past ports.last.
std::optional<uint16_t> choose_port(const std::set<uint16_t>& recorded, const PortRange& ports) {
  // Example with the default range and recorded {8050}: if 8050 is free on the machine it is the
  // candidate, is found recorded and skipped, and the search resumes from 8051, which is returned
  // if it is free and unrecorded.
  uint32_t start = ports.first;
  for (;;) {
    const uint16_t from = static_cast<uint16_t>(start);
    const uint32_t candidate = services::find_available_port(from).value_or(from);
    // The bound is checked on the found port, so a search that lands beyond ports.last gives up.
    if (candidate > ports.last) {
      stderr_line("Reached maximum port search range");
      return std::nullopt;
    }
    if (recorded.count(static_cast<uint16_t>(candidate)) == 0) return static_cast<uint16_t>(candidate);
    stderr_line("Port " + std::to_string(candidate) + " is tracked as in use in metadata, skipping");
    start = candidate + 1;
  }
}

// Ends a preview that could not be set up completely, so that nothing runs
// unrecorded.
void abandon(Pid pid) { process::stop_tree(process::hold_tree(pid), std::chrono::milliseconds(0)); }

}  // namespace

// pipe.release() hands the bare descriptor to forward_lines, so it is no longer tied to this
// UniqueFd's lifetime.
void forward_preview_stdout(std::shared_ptr<preview::PreviewLog> log, UniqueFd pipe) {
  preview::forward_lines(log, pipe.release());
}

void forward_preview_stderr(std::shared_ptr<preview::PreviewLog> log, UniqueFd pipe) {
  preview::forward_lines(log, pipe.release());
}

StatusOr<StartPreviewResponse> start_preview(const StartPreviewRequest& request, const PortRange& ports) {
  const std::string& project_id = request.project_id();
  stderr_line("Starting preview for project: " + project_id);

  auto data = metadata::read_env_data();
  if (!data.ok()) return err(metadata_failure(project_id, data.error().to_string()));
  auto env = data->environments.find(project_id);
  if (env == data->environments.end()) {
    return err(Status::not_found("Environment not found for project: " + text::clip(project_id)));
  }
  // The path is copied out of data. The id check below follows the lookup, so an unrecorded id is
  // NotFound even when it is not a plain directory name.
  const std::string env_dir = env->second.path;
  // The id names the preview's log directory: a recorded name that is not one
  // plain directory name would place the log elsewhere.
  if (!env::is_plain_component(project_id)) {
    return err(Status::invalid_argument("Invalid project id " + text::quote(text::clip(project_id)) +
                                        ": it must be a single directory name"));
  }

  auto services = services::get_environment_services(project_id);
  if (!services.ok()) return err(metadata_failure(project_id, services.error().to_string()));
  // A null list means nothing is recorded for the project. A running preview is answered with its
  // own port, without checking the directory or starting anything.
  if (*services) {
    if (auto port = running_preview_port(**services)) return answer(*port);
  }

  // With an error_code fs::exists does not throw; a path it cannot check reports false and so ends
  // as NotFound, like a missing one.
  std::error_code ec;
  if (!fs::exists(env_dir, ec)) return err(Status::not_found("Project path not found: " + text::clip(env_dir)));
  if (!fs::exists(fs::path(env_dir) / preview::PREVIEW_ENTRY, ec)) {
    return err(Status::not_found("app.py not found in project: " + text::clip(project_id)));
  }

  // Ports are collected from every environment's services, not only this project's, so a port
  // recorded for any service is skipped.
  auto current = metadata::read_env_data();
  if (!current.ok()) return err(metadata_failure(project_id, current.error().to_string()));
  std::set<uint16_t> recorded;
  for (const auto& [name, details] : current->environments) {
    if (!details.services) continue;
    for (const auto& service : *details.services) {
      if (service.port) recorded.insert(*service.port);
    }
  }
  stderr_line("Ports in use from metadata: " + port_set_text(recorded));

  auto port = choose_port(recorded, ports);
  if (!port) return err(Status::internal("No available port found for preview server"));
  stderr_line("Using port " + std::to_string(*port) + " for project " + project_id + "'s preview");

  // The log directory is made before the spawn, so a failure here leaves no process to stop.
  const std::string app_data = util::global_state::get_app_data_path();
  const std::string log_path = preview::preview_log_path(app_data, project_id);
  if (auto made = files::create_private_directories(fs::path(log_path).parent_path().string()); !made.ok()) {
    return err(Status::internal("Failed to create log directory: " +
                                std::system_category().message(made.error().os_error())));
  }
  stderr_line("Log file path: " + log_path);

  auto latest = metadata::read_env_data();
  if (!latest.ok()) return err(metadata_failure(project_id, latest.error().to_string()));
  const auto backend = preview::find_backend_service(*latest);
  if (backend) {
    stderr_line("Found backend service for env '" + backend->env_name + "' on port " +
                std::to_string(backend->port));
  }
  const std::string backend_url = preview::backend_url(backend);
  stderr_line("Using backend URL for preview: " + backend_url);

  const auto command =
      preview::build_preview_command(uv::uv_run_command(), env_dir, *port, project_id, backend_url);
  stderr_line("Starting preview process with command: " + preview::describe_command(command));

  // From here on a child runs, so each failing branch below calls abandon before returning.
  auto spawned = process::spawn(command);
  if (!spawned.ok()) {
    return err(Status::internal("Failed to spawn preview process for project " + text::clip(project_id) + " : " +
                                spawned.error()));
  }
  process::Child child = std::move(spawned).value();
  stderr_line("Preview process for project " + project_id + " started with PID: " + std::to_string(child.pid));

  // Opened after the spawn; on failure abandon stops the child with a zero pause.
  auto log = preview::PreviewLog::open(log_path);
  if (!log.ok()) {
    abandon(child.pid);
    return err(Status::internal("Failed to open log file for project preview " + text::clip(project_id) + " : " +
                                log.error()));
  }
  (*log)->write_header(project_id, *port);

  // Each thread holds its own copy of the shared_ptr, so the log stays alive while either thread
  // runs, after this function returns. std::thread reports a failure to start as
  // std::system_error.
  try {
    std::thread(forward_preview_stdout, *log, std::move(child.stdout_pipe)).detach();
    std::thread(forward_preview_stderr, *log, std::move(child.stderr_pipe)).detach();
  } catch (const std::system_error& e) {
    abandon(child.pid);
    return err(Status::internal("Failed to start output forwarding for project preview " + text::clip(project_id) + " : " +
                                e.what()));
  }

  // Saved last, so only a preview whose log and forwarding are running gets recorded; a failed
  // save stops it.
  auto saved = services::save_service(project_id, ServiceType::Preview, "", "", child.pid, *port);
  if (!saved.ok()) {
    abandon(child.pid);
    return err(Status::internal("Failed to record preview for project " + text::clip(project_id) + ": " +
                                saved.error().to_string()));
  }
  stderr_line("Preview started successfully for project " + project_id + " at " + url_for(*port));
  return answer(*port);
}

}  // namespace corvane::handlers::start_preview
