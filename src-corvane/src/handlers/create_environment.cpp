/*
 * Creates or reuses the environment, then starts its services with the request's optional
 * env_vars. Each started service is copied into the answer.
 */
#include "handlers/create_environment.hpp"

#include "env/create_venv.hpp"
#include "services/start_environment_services.hpp"
#include "util/text.hpp"

namespace corvane::handlers::create_environment {

corvane::StatusOr<corvane::EnvironmentConnectionInformation> create_environment(
    const corvane::EnvironmentConfig& request) {
  const std::optional<std::string> env_vars =
      request.has_env_vars() ? std::optional<std::string>(request.env_vars()) : std::nullopt;
  // This depends on the request's env_type, not on the kind the created environment records.
  const bool pass_grpc_args = request.env_type() == 0;

  auto created = env::create_venv(request);
  if (!created.ok()) return err(std::move(created).error());

  auto services = services::start_environment_services(created->name, created->env_details.path,
                                                             env_vars, pass_grpc_args);
  // The services' error text is quoted after the prefix, inside an Internal status.
  if (!services.ok()) return err(Status::internal(START_FAILED_PREFIX + text::quote(services.error())));

  corvane::EnvironmentConnectionInformation answer;
  // Each started service is moved into one answer entry, in the order returned.
  for (auto& service : *services) *answer.add_services() = std::move(service);
  return answer;
}

}  // namespace corvane::handlers::create_environment
