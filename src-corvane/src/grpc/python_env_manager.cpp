/*
 * Implements each EnvManager operation by forwarding the request to its handler module's function
 * of the same name and returning that StatusOr unchanged. The exceptions are few. health_check
 * builds its response here. update_dependencies_no_sync uses the update_dependencies module.
 * execute_python passes the call's `ended` on to its handler. The two token reads go through
 * token_answer. The class has no fields, so its const methods share no state between calls.
 */
#include "grpc/python_env_manager.hpp"

#include "auth/token_store.hpp"
#include "handlers/activate_project.hpp"
#include "handlers/create_environment.hpp"
#include "handlers/deactivate_project.hpp"
#include "handlers/ensure_python.hpp"
#include "handlers/create_kernel.hpp"
#include "handlers/execute_python.hpp"
#include "handlers/restart_preview.hpp"
#include "handlers/start_preview.hpp"
#include "handlers/stop_preview.hpp"
#include "handlers/list_dependencies.hpp"
#include "handlers/update_dependencies.hpp"
#include "handlers/update_env_vars.hpp"

namespace corvane::grpc_server {
namespace {

// A read always carries the token; a failed one is an answer too, with the
// store's error text in place of the token.
GetTokenResponse token_answer(const auth::TokenResult& read) {
  // The response's status is always OK at the gRPC level; a failed read shows only in the `error`
  // field.
  GetTokenResponse response;
  if (read) {
    // A successful read that holds no token answers with an empty token.
    response.set_token(read->token.value_or(""));
  } else {
    // The store error's display text, not a gRPC status.
    response.set_error(read.error().display());
  }
  return response;
}

}  // namespace

StatusOr<EnvironmentConnectionInformation> PythonEnvManager::create_environment(const EnvironmentConfig& request) const {
  return handlers::create_environment::create_environment(request);
}

StatusOr<KernelConnectionInformation> PythonEnvManager::create_kernel(const KernelConfig& request) const {
  return handlers::create_kernel::create_kernel(request);
}

StatusOr<Environment> PythonEnvManager::update_env_vars(const EnvVarsUpdate& request) const {
  return handlers::update_env_vars::update_env_vars(request);
}

StatusOr<EnvironmentConnectionInformation> PythonEnvManager::activate_project(const EnvironmentConfig& request) const {
  return handlers::activate_project::activate_project(request);
}

StatusOr<DeactivateProjectResponse> PythonEnvManager::deactivate_project(const DeactivateProjectRequest& request) const {
  return handlers::deactivate_project::deactivate_project(request);
}

StatusOr<ListDependenciesResponse> PythonEnvManager::list_dependencies(const ListDependenciesArg& request) const {
  return handlers::list_dependencies::list_dependencies(request);
}

StatusOr<UpdateDependenciesResponse> PythonEnvManager::update_dependencies(const UpdateDependenciesArg& request) const {
  return handlers::update_dependencies::update_dependencies(request);
}

StatusOr<UpdateDependenciesResponse> PythonEnvManager::update_dependencies_no_sync(const UpdateDependenciesArg& request) const {
  // Same module as update_dependencies, but its no-sync function.
  return handlers::update_dependencies::update_dependencies_no_sync(request);
}

StatusOr<HealthCheckResponse> PythonEnvManager::health_check(const Empty&) const {
  HealthCheckResponse response;
  // Nothing is inspected; every call answers with HEALTH_STATUS_OK.
  response.set_status(std::string(HEALTH_STATUS_OK));
  return response;
}

StatusOr<EnsurePythonResponse> PythonEnvManager::ensure_python(const Empty& request) const {
  return handlers::ensure_python::ensure_python(request);
}

StatusOr<StartPreviewResponse> PythonEnvManager::start_preview(const StartPreviewRequest& request) const {
  return handlers::start_preview::start_preview(request);
}

StatusOr<StopPreviewResponse> PythonEnvManager::stop_preview(const StopPreviewRequest& request) const {
  return handlers::stop_preview::stop_preview(request);
}

StatusOr<RestartPreviewResponse> PythonEnvManager::restart_preview(const RestartPreviewRequest& request) const {
  return handlers::restart_preview::restart_preview(request);
}

StatusOr<ExecutePythonResponse> PythonEnvManager::execute_python(const ExecutePythonRequest& request,
                                                                 const grpc_server::CallContext& call) const {
  // Only the call's `ended` member is handed on, as `call_ended`, so the handler can stop the
  // script once the caller is gone.
  return handlers::execute_python::execute_python(request, {.call_ended = call.ended});
}

// The keychain reads block; the dispatch runs these on the blocking pool.
StatusOr<GetTokenResponse> PythonEnvManager::get_access_token(const Empty&) const {
  // The method table marks both token reads Short, so they run on the short pool, apart from long
  // operations.
  return token_answer(auth::get_access_token());
}

StatusOr<GetTokenResponse> PythonEnvManager::get_refresh_token(const Empty&) const {
  // Same mapping as the access token, from the refresh token's store read.
  return token_answer(auth::get_refresh_token());
}

}  // namespace corvane::grpc_server
