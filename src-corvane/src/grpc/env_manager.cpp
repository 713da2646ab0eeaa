#include "grpc/env_manager.hpp"

#include <atomic>
#include <exception>

#include <grpc/byte_buffer.h>
#include <grpc/compression.h>
#include <grpcpp/support/byte_buffer.h>

#include "grpc/codec.hpp"
#include "grpc/core_buffer.hpp"
#include "util/blocking_pool.hpp"

namespace corvane::grpc_server {
namespace {

std::string method_path(std::string_view name) { return "/" + std::string(SERVICE_NAME) + "/" + std::string(name); }

// Decodes the request, lets `run` answer it and encodes the answer.
template <class Request, class Run>
Method::Invoke invoker(Run run) {
  return [run](const EnvManager& implementor, std::string_view bytes, const CallContext& call) -> StatusOr<std::string> {
    Request request;
    if (auto error = grpc_server::decode(bytes, request)) return err(Status::internal(error->status_message()));
    auto answer = run(implementor, request, call);
    if (!answer) return err(std::move(answer).error());
    return answer->SerializeAsString();
  };
}

template <class Request, class Response>
Method method(std::string name, StatusOr<Response> (EnvManager::*operation)(const Request&) const,
              Execution execution = Execution::Long) {
  auto run = [operation](const EnvManager& implementor, const Request& request, const CallContext&) {
    return (implementor.*operation)(request);
  };
  std::string path = method_path(name);
  return Method{std::move(name), std::move(path), invoker<Request>(run), execution};
}

// An operation that watches its call, so that it can stop early.
template <class Request, class Response>
Method method(std::string name,
              StatusOr<Response> (EnvManager::*operation)(const Request&, const CallContext&) const) {
  auto run = [operation](const EnvManager& implementor, const Request& request, const CallContext& call) {
    return (implementor.*operation)(request, call);
  };
  std::string path = method_path(name);
  return Method{std::move(name), std::move(path), invoker<Request>(run), Execution::Long};
}

grpc::Status to_grpc(const Status& status) {
  return {static_cast<grpc::StatusCode>(status.code()), status.message()};
}

// The encoding a request message arrived in, nullopt when uncompressed.
std::optional<std::string> compression_of(grpc::ByteBuffer& buffer) {
  grpc_byte_buffer* core = core_buffer_of(buffer);
  if (core == nullptr || core->type != GRPC_BB_RAW) return std::nullopt;
  const grpc_compression_algorithm algorithm = core->data.raw.compression;
  if (algorithm == GRPC_COMPRESS_NONE) return std::nullopt;
  const char* name = nullptr;
  if (grpc_compression_algorithm_name(algorithm, &name) == 0 || name == nullptr) return "unknown";
  return std::string(name);
}

std::string flatten(grpc::ByteBuffer& buffer) {
  std::vector<grpc::Slice> slices;
  std::string bytes;
  if (!buffer.Dump(&slices).ok()) return bytes;
  bytes.reserve(buffer.Length());
  for (const grpc::Slice& slice : slices) bytes.append(reinterpret_cast<const char*>(slice.begin()), slice.size());
  return bytes;
}

// A path that names no method: status 12 without a message, body unread.
class NoMethod final : public grpc::ServerGenericBidiReactor {
 public:
  NoMethod() { Finish(grpc::Status(grpc::StatusCode::UNIMPLEMENTED, "")); }
  void OnDone() override { delete this; }
};

// One unary call: read the one request message, check it, run the operation
// and answer. Deletes itself when the call is over.
class UnaryCall final : public grpc::ServerGenericBidiReactor {
 public:
  // `pool` runs the operation unless it is immediate.
  UnaryCall(std::shared_ptr<const EnvManager> implementor, const Method& method, util::blocking_pool::Pool& pool,
            grpc::GenericCallbackServerContext* context)
      : implementor_(std::move(implementor)), method_(method), pool_(pool), context_(context) {
    call_.ended = [this] { return cancelled_.load(std::memory_order_acquire); };
    StartRead(&request_);
  }

  void OnReadDone(bool ok) override {
    if (!ok) return Finish(grpc::Status(grpc::StatusCode::INTERNAL, std::string(MISSING_REQUEST_MESSAGE)));
    if (auto encoding = compression_of(request_)) {
      context_->AddTrailingMetadata("grpc-accept-encoding", "identity");
      return Finish(grpc::Status(grpc::StatusCode::UNIMPLEMENTED, compressed_request_message(*encoding)));
    }
    const size_t length = request_.Length();
    if (length > REQUEST_SIZE_LIMIT) {
      return Finish(grpc::Status(grpc::StatusCode::OUT_OF_RANGE,
                                 oversized_request_message(length, REQUEST_SIZE_LIMIT)));
    }
    std::string bytes = flatten(request_);
    request_.Clear();
    if (method_.execution == Execution::Immediate) return answer(method_.invoke(*implementor_, bytes, call_));
    try {
      pool_.submit([this, bytes = std::move(bytes)] { answer(method_.invoke(*implementor_, bytes, call_)); },
                   [this](const char* failure) { fail_to_run(failure); });
    } catch (const std::exception& failure) {
      // No thread could be started for it (the process is short of memory
      // or of threads); the call still gets its answer.
      fail_to_run(failure.what());
    }
  }

  // The library calls this when the caller cancels, its deadline passes or
  // the connection drops. The reactor lives until OnDone, which comes only
  // after the answer, so an operation still running may keep asking.
  void OnCancel() override { cancelled_.store(true, std::memory_order_release); }

  void OnDone() override { delete this; }

 private:
  void fail_to_run(const char* failure) {
    answer(err(Status::internal(std::string(BLOCKING_TASK_FAILED) + failure)));
  }

  void answer(StatusOr<std::string> result) {
    if (!result) return Finish(to_grpc(result.error()));
    grpc::Slice slice(std::move(*result));
    response_ = grpc::ByteBuffer(&slice, 1);
    StartWriteAndFinish(&response_, grpc::WriteOptions(), grpc::Status::OK);
  }

  std::shared_ptr<const EnvManager> implementor_;
  const Method& method_;
  util::blocking_pool::Pool& pool_;
  grpc::GenericCallbackServerContext* context_;
  grpc::ByteBuffer request_;
  grpc::ByteBuffer response_;
  std::atomic<bool> cancelled_{false};
  CallContext call_;
};

}  // namespace

std::string oversized_request_message(size_t length, size_t limit) {
  return "Error, decoded message length too large: found " + std::to_string(length) +
         " bytes, the limit is: " + std::to_string(limit) + " bytes";
}

std::string compressed_request_message(std::string_view encoding) {
  return "Content is compressed with `" + std::string(encoding) + "` which isn't supported";
}

const std::vector<Method>& methods() {
  static const std::vector<Method> table = {
      method("CreateEnvironment", &EnvManager::create_environment),
      method("CreateKernel", &EnvManager::create_kernel),
      method("UpdateEnvVars", &EnvManager::update_env_vars),
      method("ActivateProject", &EnvManager::activate_project),
      method("DeactivateProject", &EnvManager::deactivate_project),
      method("ListDependencies", &EnvManager::list_dependencies),
      method("UpdateDependencies", &EnvManager::update_dependencies),
      method("UpdateDependenciesNoSync", &EnvManager::update_dependencies_no_sync),
      method("HealthCheck", &EnvManager::health_check, Execution::Immediate),
      method("EnsurePython", &EnvManager::ensure_python),
      method("StartPreview", &EnvManager::start_preview),
      method("StopPreview", &EnvManager::stop_preview),
      method("RestartPreview", &EnvManager::restart_preview),
      method("ExecutePython", &EnvManager::execute_python),
      method("GetAccessToken", &EnvManager::get_access_token, Execution::Short),
      method("GetRefreshToken", &EnvManager::get_refresh_token, Execution::Short),
  };
  return table;
}

const Method* find_method(std::string_view path) {
  path = path.substr(0, path.find('?'));
  for (const Method& entry : methods()) {
    if (entry.path == path) return &entry;
  }
  return nullptr;
}

namespace {

size_t pool_limit(const DispatchSettings& settings) {
  return settings.pool_threads != 0 ? settings.pool_threads : util::blocking_pool::default_max_threads();
}

}  // namespace

EnvManagerServer::EnvManagerServer(std::shared_ptr<const EnvManager> implementor, RequestLayer layer,
                                   const DispatchSettings& settings)
    : implementor_(std::move(implementor)),
      layer_(std::move(layer)),
      short_pool_(pool_limit(settings), settings.pool_idle_timeout),
      long_pool_(pool_limit(settings), settings.pool_idle_timeout) {}

grpc::ServerGenericBidiReactor* EnvManagerServer::CreateReactor(grpc::GenericCallbackServerContext* context) {
  if (layer_) layer_(context->host(), context->method());
  const Method* entry = find_method(context->method());
  if (entry == nullptr) return new NoMethod;
  auto& pool = entry->execution == Execution::Short ? short_pool_ : long_pool_;
  return new UnaryCall(implementor_, *entry, pool, context);
}

}  // namespace corvane::grpc_server
