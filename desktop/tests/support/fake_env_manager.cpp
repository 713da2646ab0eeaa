#include "support/fake_env_manager.hpp"

#include <stdexcept>
#include <string>
#include <thread>

namespace velmora_studio_lib::testing {

FakeEnvManager::FakeEnvManager(uint16_t port) {
  grpc::ServerBuilder builder;
  int bound = 0;
  builder.AddListeningPort("127.0.0.1:" + std::to_string(port), grpc::InsecureServerCredentials(),
                           &bound);
  builder.RegisterService(this);
  server_ = builder.BuildAndStart();
  if (!server_ || bound == 0) throw std::runtime_error("fake EnvManager cannot listen");
  port_ = static_cast<uint16_t>(bound);
}

FakeEnvManager::~FakeEnvManager() {
  server_->Shutdown(std::chrono::system_clock::now() + std::chrono::seconds(1));
  server_->Wait();
}

void FakeEnvManager::fail_with(grpc::Status status) {
  std::lock_guard lock(mutex_);
  failure_ = std::move(status);
}

void FakeEnvManager::set_kernel(corvane::KernelConnectionInformation info) {
  std::lock_guard lock(mutex_);
  kernel_ = std::move(info);
}

void FakeEnvManager::set_delay(std::chrono::milliseconds delay) {
  std::lock_guard lock(mutex_);
  delay_ = delay;
}

void FakeEnvManager::set_environment(corvane::EnvironmentConnectionInformation info) {
  std::lock_guard lock(mutex_);
  environment_ = std::move(info);
}

std::vector<corvane::EnvironmentConfig> FakeEnvManager::environment_requests() const {
  std::lock_guard lock(mutex_);
  return environment_requests_;
}

std::vector<corvane::EnvVarsUpdate> FakeEnvManager::env_var_updates() const {
  std::lock_guard lock(mutex_);
  return env_var_updates_;
}

std::vector<corvane::EnvironmentConfig> FakeEnvManager::activations() const {
  std::lock_guard lock(mutex_);
  return activations_;
}

std::vector<corvane::KernelConfig> FakeEnvManager::kernel_requests() const {
  std::lock_guard lock(mutex_);
  return kernel_requests_;
}

std::optional<grpc::Status> FakeEnvManager::prelude(grpc::ServerContext* context) {
  std::chrono::milliseconds delay;
  {
    std::lock_guard lock(mutex_);
    delay = delay_;
  }
  const auto until = std::chrono::steady_clock::now() + delay;
  while (std::chrono::steady_clock::now() < until && !context->IsCancelled()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::lock_guard lock(mutex_);
  if (failure_ && !failure_->ok()) return failure_;
  return std::nullopt;
}

grpc::Status FakeEnvManager::CreateKernel(grpc::ServerContext* context,
                                          const corvane::KernelConfig* request,
                                          corvane::KernelConnectionInformation* response) {
  {
    std::lock_guard lock(mutex_);
    kernel_requests_.push_back(*request);
  }
  if (auto failure = prelude(context)) return *failure;
  std::lock_guard lock(mutex_);
  *response = kernel_;
  return grpc::Status::OK;
}

grpc::Status FakeEnvManager::UpdateEnvVars(grpc::ServerContext* context,
                                           const corvane::EnvVarsUpdate* request,
                                           corvane::Environment* response) {
  {
    std::lock_guard lock(mutex_);
    env_var_updates_.push_back(*request);
  }
  if (auto failure = prelude(context)) return *failure;
  response->set_name(request->env_name());
  response->set_path("/envs/" + request->env_name());
  return grpc::Status::OK;
}

grpc::Status FakeEnvManager::ActivateProject(grpc::ServerContext* context,
                                             const corvane::EnvironmentConfig* request,
                                             corvane::EnvironmentConnectionInformation* response) {
  {
    std::lock_guard lock(mutex_);
    activations_.push_back(*request);
  }
  if (auto failure = prelude(context)) return *failure;
  auto* service = response->add_services();
  service->set_host("127.0.0.1");
  service->set_port(9000);
  return grpc::Status::OK;
}

grpc::Status FakeEnvManager::CreateEnvironment(grpc::ServerContext* context,
                                               const corvane::EnvironmentConfig* request,
                                               corvane::EnvironmentConnectionInformation* response) {
  {
    std::lock_guard lock(mutex_);
    environment_requests_.push_back(*request);
  }
  if (auto failure = prelude(context)) return *failure;
  std::lock_guard lock(mutex_);
  *response = environment_;
  return grpc::Status::OK;
}

grpc::Status FakeEnvManager::HealthCheck(grpc::ServerContext* context, const corvane::Empty*,
                                         corvane::HealthCheckResponse* response) {
  if (auto failure = prelude(context)) return *failure;
  response->set_status("OK");
  return grpc::Status::OK;
}

}  // namespace velmora_studio_lib::testing
