#pragma once
// A stand-in for the service's implementation behind a real server: every
// operation answers NOT_FOUND with its own name, so a test sees which one a
// call reached; HealthCheck answers "OK" as the real one does. Tests derive
// from it to give single operations a body of their own.

#include "grpc/env_manager.hpp"

namespace corvane::testing {

class NamingEnvManager : public grpc_server::EnvManager {
 public:
#define CORVANE_NAMED_OPERATION(Response, op, Request) \
  StatusOr<Response> op(const Request&) const override { return err(Status::not_found(#op)); }
  CORVANE_NAMED_OPERATION(EnvironmentConnectionInformation, create_environment, EnvironmentConfig)
  CORVANE_NAMED_OPERATION(KernelConnectionInformation, create_kernel, KernelConfig)
  CORVANE_NAMED_OPERATION(Environment, update_env_vars, EnvVarsUpdate)
  CORVANE_NAMED_OPERATION(EnvironmentConnectionInformation, activate_project, EnvironmentConfig)
  CORVANE_NAMED_OPERATION(DeactivateProjectResponse, deactivate_project, DeactivateProjectRequest)
  CORVANE_NAMED_OPERATION(ListDependenciesResponse, list_dependencies, ListDependenciesArg)
  CORVANE_NAMED_OPERATION(UpdateDependenciesResponse, update_dependencies, UpdateDependenciesArg)
  CORVANE_NAMED_OPERATION(UpdateDependenciesResponse, update_dependencies_no_sync, UpdateDependenciesArg)
  CORVANE_NAMED_OPERATION(EnsurePythonResponse, ensure_python, Empty)
  CORVANE_NAMED_OPERATION(StartPreviewResponse, start_preview, StartPreviewRequest)
  CORVANE_NAMED_OPERATION(StopPreviewResponse, stop_preview, StopPreviewRequest)
  CORVANE_NAMED_OPERATION(RestartPreviewResponse, restart_preview, RestartPreviewRequest)
  CORVANE_NAMED_OPERATION(GetTokenResponse, get_access_token, Empty)
  CORVANE_NAMED_OPERATION(GetTokenResponse, get_refresh_token, Empty)
#undef CORVANE_NAMED_OPERATION
  StatusOr<ExecutePythonResponse> execute_python(const ExecutePythonRequest&,
                                                 const grpc_server::CallContext&) const override {
    return err(Status::not_found("execute_python"));
  }
  StatusOr<HealthCheckResponse> health_check(const Empty&) const override {
    HealthCheckResponse response;
    response.set_status("OK");
    return response;
  }
};

}  // namespace corvane::testing
