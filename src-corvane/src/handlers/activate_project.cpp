/*
 * Maps the request's numeric env_type to an environment kind and, for a project, first brings its
 * database schema up. It then creates the environment and answers an empty connection record.
 */
#include "handlers/activate_project.hpp"


#include "db/project_databases.hpp"
#include "env/create_env.hpp"
#include "util/logging.hpp"
#include "util/stderr_line.hpp"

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
    // A failed migration is only logged; environment creation still runs.
    if (auto migrated = db::migrate_project_database(name); !migrated.ok()) {
      CORVANE_INFO(LOG_TARGET, "Failed to ensure database schema for project ", name, ": ",
                   migrated.error().display());
    }
  }

  auto created = env::create_env(name, type);
  if (!created.ok()) {
    // The same debug text goes both to standard error and into the Internal status message.
    const std::string debug = created.error().debug_text();
    util::stderr_line(std::string("Failed to create environment: ") + debug);
    return err(Status::internal("Failed to create environment " + debug));
  }
  util::stderr_line(std::string("Project environment ") + name + " ready");
  // The answer carries no services, because nothing is started here.
  return corvane::EnvironmentConnectionInformation{};
}

}  // namespace corvane::handlers::activate_project
