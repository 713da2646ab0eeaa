/*
 * Reads the environment's record once, then walks its services in stored order. Each service that
 * has a wheel and no live pid gets the first free port from 9000 and is started through
 * start_service. Its new pid and port are saved through save_service before its connection details
 * join the result. The first failure returns at once.
 */
#include "services/start_environment_services.hpp"

#include "metadata/store.hpp"
#include "util/logging.hpp"
#include "services/service_records.hpp"
#include "services/ports.hpp"
#include "services/service_start.hpp"
#include "process/process.hpp"
#include "util/text.hpp"

namespace corvane::services {

namespace {
constexpr char LOG_TARGET[] = "corvane::utils::methods";
}

Result<std::vector<corvane::ServiceConnectionInformation>, std::string> start_environment_services(
    const std::string& env_name, const std::string& env_dir, const std::optional<std::string>& env_vars,
    bool pass_grpc_args) {
  CORVANE_INFO(LOG_TARGET, "Starting services for ", env_name);
  auto stored = metadata::read_env_data();
  // A failed read returns the IoError's text.
  if (!stored.ok()) return err(stored.error().to_string());
  const auto recorded = stored->environments.find(env_name);
  // An unrecorded environment and one without a service list give the same error.
  if (recorded == stored->environments.end() || !recorded->second.services) {
    return err("No services found for environment '" + text::clip(env_name) + "'");
  }

  std::vector<corvane::ServiceConnectionInformation> started;
  for (const metadata::Service& service : *recorded->second.services) {
    if (!service.whl_file || service.whl_file->empty()) {
      CORVANE_ERROR(LOG_TARGET, "whl file not supplied for service ", debug::render(service), " in env ", env_name);
      continue;
    }
    // Only a live process counts: a pid whose process has ended (or that
    // this backend never started) would otherwise keep the service down.
    if (service.pid && process::is_alive(*service.pid)) {
      CORVANE_ERROR(LOG_TARGET, "Service ", service.uv_command, " in project ", env_name,
                    " is already running with PID ", *service.pid);
      continue;
    }
    // Each service searches afresh from SERVICE_START_PORT; finding none ends the whole start.
    const auto port = find_available_port(SERVICE_START_PORT);
    if (!port) return err("No available port found for starting " + text::clip(env_name));

    auto running = start_service(env_dir, *service.whl_file, env_vars.value_or(""), SERVICE_HOST, *port,
                                 pass_grpc_args, service.uv_command);
    // The start's own error text is not passed on; only the wheel name and the environment reach
    // the caller.
    if (!running.ok()) return err("Unable to start service '" + *service.whl_file + "', in project " + text::clip(env_name));

    auto saved = save_service(env_name, service.service_type, service.uv_command, *service.whl_file,
                              running->pid, running->port);
    // A save failure returns its text, and the process just started is left out of the result.
    if (!saved.ok()) return err(saved.error().to_string());

    corvane::ServiceConnectionInformation info;
    info.set_host(running->host);
    info.set_port(running->port);
    // The name is the wheel name that start_service returned.
    info.set_name(running->name);
    started.push_back(std::move(info));
    CORVANE_ERROR(LOG_TARGET, "Server process ", service.uv_command, " in ", env_name, " started with pid ",
                  running->pid);
  }
  return started;
}

}  // namespace corvane::services
