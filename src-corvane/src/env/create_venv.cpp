/*
 * Serves one creation request: the numeric kind becomes an EnvType, the metadata file is read
 * once, and the name alone decides the path. A name already recorded is answered from that record
 * without touching disk or uv; an unknown name goes through create_env, which also records it.
 */
#include "env/create_venv.hpp"

#include "metadata/store.hpp"
#include "util/logging.hpp"

namespace corvane::env {

using env::CreatedEnv;

StatusOr<CreatedEnv> create_venv(const corvane::EnvironmentConfig& request) {
  // A number with no matching kind is refused before the metadata file is read.
  const auto type = metadata::env_type_from_number(request.env_type());
  if (!type) return err(Status::invalid_argument(INVALID_ENV_TYPE));
  const std::string& name = request.name();
  CORVANE_INFO(CREATE_VENV_LOG_TARGET, "Creating environment ", name, " of type ", env::type_name(*type));

  // Path, kind and services come from one read, so they agree with each other.
  auto stored = metadata::read_env_data();
  if (!stored.ok()) return err(Status::internal(stored.error().to_string()));
  const auto recorded = stored->environments.find(name);

  if (recorded == stored->environments.end()) {
    CORVANE_INFO(CREATE_VENV_LOG_TARGET, "Environment ", name, " does not exist, creating it");
    auto created = env::create_env(name, *type);
    if (!created.ok()) {
      CORVANE_ERROR(CREATE_VENV_LOG_TARGET, "Failed to create environment ", name, ": ", created.error().to_string());
      // create_env's failure is passed on unchanged, so its InvalidArgument or Internal code
      // reaches the caller.
      return created;
    }
    CORVANE_DEBUG(CREATE_VENV_LOG_TARGET, "Environment data: ", debug::render(*created));
    return created;
  }

  CORVANE_INFO("corvane::metadata", "Environment ", name, " already exists, returning existing data");
  CORVANE_INFO(CREATE_VENV_LOG_TARGET, "Environment ", name, " already exists, skipping creation");
  return CreatedEnv{name, recorded->second};
}

}  // namespace corvane::env
