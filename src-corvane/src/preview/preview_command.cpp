/*
 * Builds the preview server's launch: it picks the backend service from the metadata record, turns
 * it into a URL, and extends a base command with the preview's arguments, working directory,
 * variables and pipes. describe_command renders such a command for progress lines without any
 * variable values.
 */
#include "preview/preview_command.hpp"

#include "util/text.hpp"

namespace corvane::preview {

using metadata::EnvType;
using metadata::ServiceType;
using process::Command;
using process::Stdio;

std::optional<BackendService> find_backend_service(const metadata::EnvData& data) {
  for (const auto& [name, details] : data.environments) {
    // Non-Internal environments are skipped, but the first Internal one ends the search either
    // way, even when it has no Server service with a port.
    if (details.env_type != EnvType::Internal) continue;
    if (details.services) {
      for (const auto& service : *details.services) {
        if (service.service_type == ServiceType::Server && service.port) {
          return BackendService{name, *service.port};
        }
      }
    }
    return std::nullopt;
  }
  return std::nullopt;
}

std::string backend_url(const std::optional<BackendService>& service) {
  if (!service) return DEFAULT_BACKEND_URL;
  return "http://127.0.0.1:" + std::to_string(service->port);
}

std::vector<std::pair<std::string, std::string>> preview_env_vars(uint16_t port, const std::string& project_id,
                                                                  const std::string& backend_url) {
  return {
      {"PORT", std::to_string(port)},
      {"HOST", PREVIEW_HOST},
      {"TESSAL_DEBUG", PREVIEW_DEBUG},
      {"PROJECT_ID", project_id},
      {"VELMORA_STUDIO_BACKEND_URL", backend_url},
  };
}

Command build_preview_command(Command base, const std::string& env_dir, uint16_t port,
                              const std::string& project_id, const std::string& backend_url) {
  // These go after the arguments already in `base`, so the run ends in "--directory <env_dir>
  // app.py".
  base.add_args({"--directory", env_dir, PREVIEW_ENTRY});
  base.current_dir(env_dir);
  for (auto& [name, value] : preview_env_vars(port, project_id, backend_url)) {
    base.env(std::move(name), std::move(value));
  }
  base.set_stdin(Stdio::Inherit).set_stdout(Stdio::Piped).set_stderr(Stdio::Piped);
  return base;
}

std::string describe_command(const Command& command) {
  Command shown = command;
  // The copy drops every variable change so that debug_text prints no value; the names are listed
  // from the original command below.
  shown.env_changes.clear();
  std::string out = shown.debug_text();
  std::string set_names;
  std::string removed_names;
  // env_overrides keeps the last change for each name, in name order: env("A","1"), env("A","2")
  // and env_remove("B") give " [sets A] [removes B]".
  for (const auto& [name, value] : command.env_overrides()) {
    std::string& list = value ? set_names : removed_names;
    if (!list.empty()) list += ", ";
    list += name;
  }
  if (command.env_cleared) out += " [environment cleared]";
  if (!set_names.empty()) out += " [sets " + set_names + "]";
  if (!removed_names.empty()) out += " [removes " + removed_names + "]";
  return out;
}

}  // namespace corvane::preview
