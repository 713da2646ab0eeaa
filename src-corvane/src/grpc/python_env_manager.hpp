#pragma once
// The one implementation of corvane.EnvManager: each operation hands the
// request to its handler module and returns the handler's answer unchanged;
// HealthCheck and the two token reads are answered here.

#include "grpc/env_manager.hpp"

namespace corvane::grpc_server {

inline constexpr std::string_view HEALTH_STATUS_OK = "OK";

class PythonEnvManager final : public grpc_server::EnvManager {
 public:
  StatusOr<EnvironmentConnectionInformation> create_environment(const EnvironmentConfig& request) const override;
  StatusOr<KernelConnectionInformation> create_kernel(const KernelConfig& request) const override;
  StatusOr<Environment> update_env_vars(const EnvVarsUpdate& request) const override;
  StatusOr<EnvironmentConnectionInformation> activate_project(const EnvironmentConfig& request) const override;
  StatusOr<DeactivateProjectResponse> deactivate_project(const DeactivateProjectRequest& request) const override;
  StatusOr<ListDependenciesResponse> list_dependencies(const ListDependenciesArg& request) const override;
  StatusOr<UpdateDependenciesResponse> update_dependencies(const UpdateDependenciesArg& request) const override;
  StatusOr<UpdateDependenciesResponse> update_dependencies_no_sync(const UpdateDependenciesArg& request) const override;
  // Always status "OK"; nothing is checked behind it.
  StatusOr<HealthCheckResponse> health_check(const Empty& request) const override;
  StatusOr<EnsurePythonResponse> ensure_python(const Empty& request) const override;
  StatusOr<StartPreviewResponse> start_preview(const StartPreviewRequest& request) const override;
  StatusOr<StopPreviewResponse> stop_preview(const StopPreviewRequest& request) const override;
  StatusOr<RestartPreviewResponse> restart_preview(const RestartPreviewRequest& request) const override;
  StatusOr<ExecutePythonResponse> execute_python(const ExecutePythonRequest& request,
                                                const grpc_server::CallContext& call) const override;
  // The stored token, or the token store's error text in `error`.
  StatusOr<GetTokenResponse> get_access_token(const Empty& request) const override;
  StatusOr<GetTokenResponse> get_refresh_token(const Empty& request) const override;
};

}  // namespace corvane::grpc_server
