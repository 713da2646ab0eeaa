/*
 * Stores, reads and clears the service records of named environments in the metadata file, and
 * sends SIGTERM to their recorded processes. Every write goes through update, which hands a change
 * callback the loaded data under the file lock. get_environment_services reads without that lock
 * and returns copies. kill_environment_services signals from inside its change, so the pids it
 * resets are written in the same hold of the lock.
 */
#include "services/service_records.hpp"

#include <signal.h>

#include "metadata/metadata.hpp"
#include "util/global_state.hpp"
#include "util/logging.hpp"
#include "util/text.hpp"

namespace corvane::services {
namespace {

constexpr const char* kTarget = "corvane::utils::methods";

// Loads, repairs and changes the record in one hold of the file lock, so
// that what other writers stored meanwhile is never put back as it was.
Result<void, IoError> update(const metadata::EnvChange& change, const metadata::StoreOptions& options) {
  return metadata::update_metadata_file(util::global_state::get_app_data_path(), change, options);
}

}  // namespace

Result<void, IoError> save_service(const std::string& env_name, metadata::ServiceType service_type,
                                   const std::string& uv_command, const std::string& whl_file, uint32_t pid,
                                   std::optional<uint16_t> port, const metadata::StoreOptions& options) {
  const metadata::Service record{service_type, whl_file, uv_command, pid, port};
  return update(
      [&](metadata::EnvData& data) {
        auto env = data.environments.find(env_name);
        // An unknown environment is left untouched and the save still reports success.
        if (env == data.environments.end()) return true;
        auto& services = env->second.services;
        if (!services) {
          services = std::vector<metadata::Service>{record};
          return true;
        }
        // At most one record per service type: an existing one of the same type is overwritten in
        // place, keeping its position, otherwise the record is appended.
        auto same = std::find_if(services->begin(), services->end(),
                                 [&](const metadata::Service& s) { return s.service_type == service_type; });
        if (same != services->end()) {
          *same = record;
        } else {
          services->push_back(record);
        }
        return true;
      },
      options);
}

Result<std::optional<std::vector<metadata::Service>>, IoError> get_environment_services(const std::string& env_name) {
  auto data = metadata::read_env_data();
  if (!data.ok()) return err(std::move(data).error());
  auto env = data->environments.find(env_name);
  // A missing environment and a missing services list both give an empty optional; only a failed
  // read is an error.
  if (env == data->environments.end() || !env->second.services) {
    return std::optional<std::vector<metadata::Service>>();
  }
  return std::optional(metadata::clone_services(*env->second.services));
}

Result<void, IoError> clear_preview_service(const std::string& env_name, const metadata::StoreOptions& options) {
  return update(
      [&](metadata::EnvData& data) {
        auto env = data.environments.find(env_name);
        if (env == data.environments.end() || !env->second.services) return true;
        // Only the first Preview record is cleared, and only its pid and port, so its type, wheel
        // and command stay for a later start.
        for (auto& service : *env->second.services) {
          if (service.service_type != metadata::ServiceType::Preview) continue;
          service.pid.reset();
          service.port.reset();
          break;
        }
        return true;
      },
      options);
}

Result<void, std::string> kill_environment_services(const std::string& env_name,
                                                    const metadata::StoreOptions& options) {
  const std::string quoted = text::quote(text::clip(env_name));
  CORVANE_INFO(kTarget, "killing all processes in environment ", quoted);
  // Set by the change, which runs only once the record is loaded.
  std::optional<std::string> refused;
  size_t delivered = 0;
  std::vector<std::string> failures;
  // Tells whether the change ever ran, which separates a failure to load the record from a failure
  // after it.
  bool loaded = false;
  auto written = update(
      [&](metadata::EnvData& data) {
        loaded = true;
        auto env = data.environments.find(env_name);
        if (env == data.environments.end()) {
          refused = "Environment not found: " + quoted;
          CORVANE_ERROR(kTarget, *refused);
          return false;
        }
        auto& services = env->second.services;
        if (!services) {
          refused = "No services defined for environment " + quoted;
          CORVANE_ERROR(kTarget, *refused);
          return false;
        }
        // Unlike the two refusals above, an empty list is refused without an error log.
        if (services->empty()) {
          refused = "No services found for environment " + quoted;
          return false;
        }
        for (auto& service : *services) {
          // A delivered SIGTERM resets the pid so the record is written back without it; a failed
          // one keeps the pid recorded.
          if (!service.pid) continue;
          const uint32_t pid = *service.pid;
          // Only a process this backend owns is signalled: the recorded pid may
          // have ended and been handed to an unrelated process since.
          auto sent = process::signal(pid, SIGTERM);
          if (sent.ok()) {
            CORVANE_ERROR(kTarget, "Successfully killed process ", pid, " for service in environment ", quoted);
            service.pid.reset();
            ++delivered;
          } else {
            std::string failure = "Failed to send SIGTERM to process " + std::to_string(pid) + ", " +
                                  std::string(process::errno_name(sent.error()));
            CORVANE_ERROR(kTarget, failure);
            failures.push_back(std::move(failure));
          }
        }
        return true;
      },
      options);
  if (!written.ok()) {
    if (!loaded) return err("Failed to load environment data: " + written.error().to_string());
    if (!refused) return err(written.error().to_string());
  }
  // A refusal is returned even when the write also failed, since it names the actual cause.
  if (refused) return err(std::move(*refused));
  // One delivery is enough for success: with two services, one signalled and one refused with
  // ESRCH, the call still succeeds.
  if (delivered > 0) return {};
  // No delivery and no failure means no service had a pid at all.
  if (failures.empty()) return err("No running services with PIDs found for environment " + text::clip(env_name));
  // Failures are joined with " ;", so two give "first ;second".
  std::string joined;
  for (size_t i = 0; i < failures.size(); ++i) {
    if (i > 0) joined += " ;";
    joined += failures[i];
  }
  return err(std::move(joined));
}

// Delegates to process::collect_descendants, adding the descendants of pid found through lister
// into pids.
void collect_descendant_pids(uint32_t pid, std::unordered_set<uint32_t>& pids, const process::ChildLister& lister) {
  process::collect_descendants(pid, pids, lister);
}

}  // namespace corvane::services
