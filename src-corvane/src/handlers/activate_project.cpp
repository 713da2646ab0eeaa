#include "handlers/activate_project.hpp"

#include <cstdio>

#include "db/project_databases.hpp"
#include "env/create_env.hpp"
#include "util/logging.hpp"

namespace corvane::handlers::activate_project {

using metadata::EnvType;

corvane::StatusOr<corvane::EnvironmentConnectionInformation> activate_project(
    const corvane::EnvironmentConfig& request) {
  const std::string& name = request.name();
  const EnvType type = request.env_type() == 1   ? EnvType::Project
                       : request.env_type() == 2 ? EnvType::DataView
                                                 : EnvType::Internal;
  if (type == EnvType::Project) {
    CORVANE_INFO(LOG_TARGET, "Ensuring database schema exists for project: ", name);
    if (auto migrated = db::migrate_project_database(name); !migrated.ok()) {
      CORVANE_INFO(LOG_TARGET, "Failed to ensure database schema for project ", name, ": ",
                   migrated.error().display());
    }
  }

  auto created = env::create_env(name, type);
  if (!created.ok()) {
    const std::string debug = created.error().debug_text();
    std::fprintf(stderr, "Failed to create environment: %s\n", debug.c_str());
    return err(Status::internal("Failed to create environment " + debug));
  }
  std::fprintf(stderr, "Project environment %s ready\n", name.c_str());
  return corvane::EnvironmentConnectionInformation{};
}

}  // namespace corvane::handlers::activate_project
