/*
 * Runs the backend's gRPC server in this process. The constructor stores the global settings
 * first, then starts the server on a kernel-chosen port. The Server struct holds it until the
 * RealBackend is destroyed.
 */
#include "support/real_backend.hpp"

#include <stdexcept>

#include "app/lib.hpp"
#include "grpc/python_env_manager.hpp"
#include "grpc/server.hpp"

namespace velmora_studio_lib::testing {

struct RealBackend::Server {
  std::unique_ptr<corvane::grpc_server::GrpcServer> grpc;
};

RealBackend::RealBackend(const std::filesystem::path& app_data) : server_(std::make_unique<Server>()) {
  // All three directory arguments are `app_data`; the 0 and the loopback host are passed as given.
  corvane::app::init_global_state(app_data.string(), app_data.string(), app_data.string(), 0, "127.0.0.1");
  auto started = corvane::grpc_server::GrpcServer::start("127.0.0.1:0",
                                                    std::make_shared<corvane::grpc_server::PythonEnvManager>());
  // A failed start throws, so no RealBackend exists without a server.
  if (!started.ok()) throw std::runtime_error("backend did not start: " + started.error());
  server_->grpc = std::move(*started);
}

RealBackend::~RealBackend() = default;

// The port actually bound, since ":0" leaves the choice to the kernel.
uint16_t RealBackend::port() const { return server_->grpc->port(); }

}  // namespace velmora_studio_lib::testing
