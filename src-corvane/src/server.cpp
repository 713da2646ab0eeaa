#include "server.hpp"

#include <grpc/grpc.h>
#include <grpc/support/log.h>
#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server_builder.h>

#include "utils/logging.hpp"

namespace corvane::server {
namespace {

// Requests above the service's own limit still reach it, so that it can
// answer them with its OUT_OF_RANGE status; far larger ones are refused by
// the transport before they are buffered whole.
constexpr int TRANSPORT_RECEIVE_LIMIT = 4 * static_cast<int>(REQUEST_SIZE_LIMIT);

constexpr char LIBRARY_LOG_TARGET[] = "grpc";

// The library's own diagnostics become records of the facade instead of
// lines on stderr.
void route_library_log() {
  static std::once_flag once;
  std::call_once(once, [] {
    gpr_set_log_verbosity(GPR_LOG_SEVERITY_DEBUG);
    gpr_set_log_function([](gpr_log_func_args* args) {
      switch (args->severity) {
        case GPR_LOG_SEVERITY_ERROR: CORVANE_ERROR(LIBRARY_LOG_TARGET, args->message); break;
        case GPR_LOG_SEVERITY_INFO: CORVANE_DEBUG(LIBRARY_LOG_TARGET, args->message); break;
        default: CORVANE_TRACE(LIBRARY_LOG_TARGET, args->message); break;
      }
    });
  });
}

}  // namespace

Result<std::unique_ptr<GrpcServer>, std::string> GrpcServer::start(const std::string& address,
                                                                   std::shared_ptr<const EnvManager> implementor) {
  route_library_log();
  std::unique_ptr<GrpcServer> server(new GrpcServer);
  server->service_ = std::make_unique<EnvManagerServer>(
      std::move(implementor), [](std::string_view authority, std::string_view path) {
        if (!log::enabled(log::Level::Debug, LOG_TARGET)) return;
        log_grpc_request("POST", "http://" + std::string(authority) + std::string(path));
      });

  int bound_port = 0;
  grpc::ServerBuilder builder;
  builder.AddListeningPort(address, grpc::InsecureServerCredentials(), &bound_port);
  // One listener per address: a second backend must fail to bind, not share the port.
  builder.AddChannelArgument(GRPC_ARG_ALLOW_REUSEPORT, 0);
  // Requests stay as they arrived, so that a compressed one can be refused.
  builder.AddChannelArgument(GRPC_ARG_ENABLE_PER_MESSAGE_DECOMPRESSION, 0);
  builder.SetMaxReceiveMessageSize(TRANSPORT_RECEIVE_LIMIT);
  builder.SetMaxSendMessageSize(-1);
  builder.RegisterCallbackGenericService(server->service_.get());
  server->server_ = builder.BuildAndStart();
  if (!server->server_ || bound_port == 0) return err(std::string(TRANSPORT_ERROR));
  server->port_ = static_cast<uint16_t>(bound_port);
  return server;
}

GrpcServer::~GrpcServer() { shutdown(); }

void GrpcServer::wait() {
  if (server_) server_->Wait();
}

void GrpcServer::shutdown() {
  if (server_) server_->Shutdown();
}

void log_grpc_request(std::string_view method, std::string_view uri) {
  CORVANE_DEBUG(LOG_TARGET, "gRPC: Incoming request ", method, " ", uri);
}

}  // namespace corvane::server
