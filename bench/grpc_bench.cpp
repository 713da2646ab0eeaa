// HealthCheck round trips through the real server and dispatch, from one and
// from eight concurrent clients (each thread its own channel).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <future>
#include <string>

#include <grpcpp/create_channel.h>
#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/security/credentials.h>

#include "grpc/python_env_manager.hpp"
#include "grpc/server.hpp"

namespace {

corvane::grpc_server::GrpcServer& server() {
  static auto* instance =
      corvane::grpc_server::GrpcServer::start("127.0.0.1:0", std::make_shared<corvane::grpc_server::PythonEnvManager>())
          .value()
          .release();
  return *instance;
}

void BM_HealthCheck(benchmark::State& state) {
  auto channel = grpc::CreateCustomChannel("127.0.0.1:" + std::to_string(server().port()),
                                           grpc::InsecureChannelCredentials(), grpc::ChannelArguments());
  grpc::GenericStub stub(channel);
  grpc::Slice empty("");
  for (auto _ : state) {
    grpc::ClientContext context;
    grpc::ByteBuffer request(&empty, 1), response;
    std::promise<bool> done;
    stub.UnaryCall(&context, "/corvane.EnvManager/HealthCheck", grpc::StubOptions(), &request, &response,
                   [&done](grpc::Status status) { done.set_value(status.ok()); });
    if (!done.get_future().get()) state.SkipWithError("HealthCheck failed");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HealthCheck)->Threads(1)->Threads(8)->UseRealTime()->ComputeStatistics("p99", [](const std::vector<double>& v) {
  std::vector<double> sorted(v);
  std::sort(sorted.begin(), sorted.end());
  return sorted[static_cast<size_t>(0.99 * static_cast<double>(sorted.size() - 1))];
});

// One client's HealthCheck round trips whose request carries range(0) bytes
// in a field the message does not declare (skipped, so any size is a valid
// Empty): what moving a request message of that size costs, flow control
// and all.
void BM_HealthCheckLargeRequest(benchmark::State& state) {
  auto channel = grpc::CreateCustomChannel("127.0.0.1:" + std::to_string(server().port()),
                                           grpc::InsecureChannelCredentials(), grpc::ChannelArguments());
  grpc::GenericStub stub(channel);
  const auto size = static_cast<size_t>(state.range(0));
  // Field 100, length-delimited: key a2 06, then the length as a varint.
  std::string bytes = "\xa2\x06";
  for (size_t rest = size; ; rest >>= 7) {
    if (rest < 0x80) {
      bytes += static_cast<char>(rest);
      break;
    }
    bytes += static_cast<char>(0x80 | (rest & 0x7f));
  }
  bytes.append(size, 'x');
  grpc::Slice body(bytes);
  for (auto _ : state) {
    grpc::ClientContext context;
    grpc::ByteBuffer request(&body, 1), response;
    std::promise<bool> done;
    stub.UnaryCall(&context, "/corvane.EnvManager/HealthCheck", grpc::StubOptions(), &request, &response,
                   [&done](grpc::Status status) { done.set_value(status.ok()); });
    if (!done.get_future().get()) state.SkipWithError("HealthCheck failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_HealthCheckLargeRequest)->Arg(16 * 1024)->Arg(256 * 1024)->Arg(4 * 1024 * 1024 - 16)->UseRealTime();

}  // namespace
