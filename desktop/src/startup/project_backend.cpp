/*
 * Implements the project backend seam by forwarding each call to the corvane client. Every client
 * error becomes its display text, so callers only ever see string errors. The class sits in an
 * unnamed namespace and is reachable only through client_project_backend, which makes a new shared
 * instance on each call.
 */
#include "startup/project_backend.hpp"

#include "backend_client/corvane_client.hpp"

namespace velmora_studio_lib::startup {
namespace {

class ClientProjectBackend final : public ProjectBackend {
 public:
  corvane::Result<void, std::string> activate_project(const std::string& project_id) override {
    // The environment config is built from the project id alone, and the id becomes the
    // environment's name.
    corvane::EnvironmentConfig config;
    config.set_name(project_id);
    config.set_env_type(1);
    auto activated = corvane_client::activate_project(config);
    if (!activated) return corvane::err(activated.error().display_text());
    return {};
  }

  corvane::Result<std::string, std::string> list_dependencies(const std::string& env_name) override {
    auto listed = corvane_client::list_dependencies(env_name);
    if (!listed) return corvane::err(listed.error().display_text());
    return std::move(listed).value();
  }

  corvane::Result<void, std::string> update_dependencies_no_sync(const std::string& env_name,
                                                                 const std::vector<std::string>& lines) override {
    auto updated = corvane_client::update_dependencies_no_sync(env_name, lines);
    if (!updated) return corvane::err(updated.error().display_text());
    return {};
  }
};

}  // namespace

std::shared_ptr<ProjectBackend> client_project_backend() { return std::make_shared<ClientProjectBackend>(); }

}  // namespace velmora_studio_lib::startup
