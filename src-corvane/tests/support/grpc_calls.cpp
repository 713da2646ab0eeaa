#include "support/grpc_calls.hpp"

#include <future>
#include <vector>

#include <grpcpp/create_channel.h>
#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/security/credentials.h>

namespace corvane::testing {

GrpcAnswer unary_call(const std::shared_ptr<grpc::Channel>& channel, const std::string& path,
                      const std::string& request, std::chrono::milliseconds deadline) {
  grpc::GenericStub stub(channel);
  grpc::ClientContext context;
  context.set_deadline(std::chrono::system_clock::now() + deadline);
  grpc::Slice slice(request);
  grpc::ByteBuffer message(&slice, 1), response;
  std::promise<grpc::Status> done;
  stub.UnaryCall(&context, path, grpc::StubOptions(), &message, &response,
                 [&done](grpc::Status status) { done.set_value(std::move(status)); });
  GrpcAnswer answer{done.get_future().get(), {}};
  std::vector<grpc::Slice> slices;
  if (answer.status.ok() && response.Dump(&slices).ok()) {
    for (const auto& part : slices) answer.body.append(reinterpret_cast<const char*>(part.begin()), part.size());
  }
  return answer;
}

std::shared_ptr<grpc::Channel> loopback_channel(uint16_t port, bool own_connection) {
  grpc::ChannelArguments arguments;
  if (own_connection) arguments.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
  return grpc::CreateCustomChannel("127.0.0.1:" + std::to_string(port), grpc::InsecureChannelCredentials(),
                                   arguments);
}

}  // namespace corvane::testing
