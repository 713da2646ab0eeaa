#pragma once
// An in-test corvane.EnvManager on 127.0.0.1: answers the methods the
// desktop client calls with configurable replies and records the requests.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <grpcpp/grpcpp.h>

#include "corvane.grpc.pb.h"

namespace velmora_studio_lib::testing {

class FakeEnvManager final : public corvane::EnvManager::Service {
 public:
  // Serves on a free port (or the given one) until destroyed.
  explicit FakeEnvManager(uint16_t port = 0);
  ~FakeEnvManager() override;

  uint16_t port() const { return port_; }

  // Replies; a set failure status is answered instead of the message.
  void fail_with(grpc::Status status);
  void set_kernel(corvane::KernelConnectionInformation info);
  void set_delay(std::chrono::milliseconds delay);
  // The answer of CreateEnvironment.
  void set_environment(corvane::EnvironmentConnectionInformation info);

  std::vector<corvane::EnvVarsUpdate> env_var_updates() const;
  std::vector<corvane::EnvironmentConfig> activations() const;
  std::vector<corvane::KernelConfig> kernel_requests() const;
  std::vector<corvane::EnvironmentConfig> environment_requests() const;

  grpc::Status CreateKernel(grpc::ServerContext*, const corvane::KernelConfig*,
                            corvane::KernelConnectionInformation*) override;
  grpc::Status UpdateEnvVars(grpc::ServerContext*, const corvane::EnvVarsUpdate*,
                             corvane::Environment*) override;
  grpc::Status ActivateProject(grpc::ServerContext*, const corvane::EnvironmentConfig*,
                               corvane::EnvironmentConnectionInformation*) override;
  grpc::Status CreateEnvironment(grpc::ServerContext*, const corvane::EnvironmentConfig*,
                                 corvane::EnvironmentConnectionInformation*) override;
  grpc::Status HealthCheck(grpc::ServerContext*, const corvane::Empty*,
                           corvane::HealthCheckResponse*) override;

 private:
  std::optional<grpc::Status> prelude(grpc::ServerContext* context);

  mutable std::mutex mutex_;
  std::optional<grpc::Status> failure_;
  std::chrono::milliseconds delay_{0};
  corvane::KernelConnectionInformation kernel_;
  std::vector<corvane::EnvVarsUpdate> env_var_updates_;
  std::vector<corvane::EnvironmentConfig> activations_;
  std::vector<corvane::KernelConfig> kernel_requests_;
  corvane::EnvironmentConnectionInformation environment_;
  std::vector<corvane::EnvironmentConfig> environment_requests_;
  std::unique_ptr<grpc::Server> server_;
  uint16_t port_ = 0;
};

}  // namespace velmora_studio_lib::testing
