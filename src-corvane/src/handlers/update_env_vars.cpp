#include "handlers/update_env_vars.hpp"

#include <thread>
#include <vector>

#include "env/create_venv.hpp"
#include "env/env_paths.hpp"
#include "services/service_records.hpp"
#include "services/start_environment_services.hpp"
#include "process/process.hpp"
#include "util/text.hpp"

namespace corvane::handlers::update_env_vars {

namespace {

std::vector<process::Pid> running_pids(const std::string& env_name) {
  std::vector<process::Pid> pids;
  auto services = services::get_environment_services(env_name);
  if (!services.ok() || !*services) return pids;
  for (const auto& service : **services) {
    if (service.pid && process::is_alive(*service.pid)) pids.push_back(*service.pid);
  }
  return pids;
}

Status not_recorded(const std::string& name) {
  return Status::not_found("Environment '" + text::clip(name) + "' not found in metadata");
}

}  // namespace

corvane::StatusOr<corvane::Environment> update_env_vars(const corvane::EnvVarsUpdate& request,
                                                        const Options& options) {
  const std::string& name = request.env_name();
  // An environment that is not recorded is not found, whatever the stopping
  // of its services would have said about it.
  if (auto recorded = env::get_env_path(name); recorded.ok() && !*recorded) return err(not_recorded(name));
  const auto stopping = running_pids(name);
  if (auto killed = services::kill_environment_services(name); !killed.ok()) {
    return err(Status::internal(UPDATE_FAILED_PREFIX + text::quote(killed.error())));
  }
  // The replacements start only once the old processes are gone, so two
  // generations of a service never run side by side.
  // A service's pid is usually its server, a grandchild of this backend, so
  // its end is seen by probing rather than by waiting on it.
  const auto deadline = std::chrono::steady_clock::now() + options.stop_wait;
  for (process::Pid pid : stopping) {
    while (process::is_alive(pid) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  auto path = env::get_env_path(name);
  if (!path.ok()) return err(Status::internal(path.error().to_string()));
  if (!*path) return err(not_recorded(name));
  auto type = env::get_env_type(name);
  if (!type.ok()) return err(Status::internal(type.error().to_string()));
  if (!*type) return err(Status::not_found("Environment type for '" + text::clip(name) + "' not found in metadata"));

  corvane::EnvironmentConfig config;
  config.set_name(name);
  config.set_env_type(static_cast<int32_t>(**type));
  config.set_path(**path);
  config.set_env_vars(request.env_vars());
  auto created = env::create_venv(config);
  if (!created.ok()) return err(std::move(created).error());

  auto started = services::start_environment_services(created->name, created->env_details.path,
                                                     request.env_vars(),
                                                     **type == metadata::EnvType::Internal);
  if (!started.ok()) return err(Status::internal(RESTART_FAILED_PREFIX + text::quote(started.error())));

  corvane::Environment answer;
  answer.set_name(created->name);
  answer.set_path(created->env_details.path);
  return answer;
}

}  // namespace corvane::handlers::update_env_vars
