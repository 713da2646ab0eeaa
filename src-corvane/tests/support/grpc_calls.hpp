#pragma once
// Unary calls of the service over a real channel, with the request as raw
// bytes, for the tests of the server.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include <grpcpp/channel.h>
#include <grpcpp/support/status.h>

namespace corvane::testing {

struct GrpcAnswer {
  grpc::Status status;
  // The response message's bytes (empty unless the status is OK).
  std::string body;
};

// Calls `path` with `request` and waits for the answer.
GrpcAnswer unary_call(const std::shared_ptr<grpc::Channel>& channel, const std::string& path,
                      const std::string& request, std::chrono::milliseconds deadline = std::chrono::seconds(30));

// A channel to 127.0.0.1:<port>. With `own_connection`, it makes a
// connection of its own: channels to one target otherwise share the
// process's connections.
std::shared_ptr<grpc::Channel> loopback_channel(uint16_t port, bool own_connection = false);

}  // namespace corvane::testing
