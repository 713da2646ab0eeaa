/*
 * Builds the method table of corvane.EnvManager and the two entry points the transport calls for
 * every request. Each table row pairs a path of the form "/corvane.EnvManager/<name>" with an
 * invoke function. That function decodes the bytes into the operation's request type, calls the
 * EnvManager member through a member pointer and serializes the response. begin maps a request
 * head to the row's index (its slot) or to a Refusal. run later takes that slot and either invokes
 * the operation on the calling thread or submits it to the short or long pool. The table is one
 * function-local static vector, so a slot from begin indexes the same row in run.
 */
#include "grpc/env_manager.hpp"

#include <exception>

#include "grpc/codec/message_codec.hpp"
#include "util/blocking_pool.hpp"

namespace corvane::grpc_server {
namespace {

// For example, "HealthCheck" gives "/corvane.EnvManager/HealthCheck".
std::string method_path(std::string_view name) { return "/" + std::string(SERVICE_NAME) + "/" + std::string(name); }

// Decodes the request, lets `run` answer it and encodes the answer.
template <class Request, class Run>
Method::Invoke invoker(Run run) {
  return [run](const EnvManager& implementor, std::string_view bytes, const CallContext& call) -> StatusOr<std::string> {
    Request request;
    // A request that fails to decode never reaches the operation; the codec's message is carried
    // in an internal status.
    if (auto error = codec::decode(bytes, request)) return err(Status::internal(error->status_message()));
    auto answer = run(implementor, request, call);
    // The operation's own error status passes through unchanged; only a success is serialized.
    if (!answer) return err(std::move(answer).error());
    return answer->SerializeAsString();
  };
}

// Adapts a member that takes only the request and drops the CallContext. Execution defaults to
// Long; the table passes Immediate or Short explicitly where needed.
template <class Request, class Response>
Method method(std::string name, StatusOr<Response> (EnvManager::*operation)(const Request&) const,
              Execution execution = Execution::Long) {
  auto run = [operation](const EnvManager& implementor, const Request& request, const CallContext&) {
    return (implementor.*operation)(request);
  };
  // The path is computed while `name` is still intact, before `name` is moved into the Method.
  std::string path = method_path(name);
  return Method{std::move(name), std::move(path), invoker<Request>(run), execution};
}

// An operation that watches its call, so that it can stop early.
template <class Request, class Response>
Method method(std::string name,
              StatusOr<Response> (EnvManager::*operation)(const Request&, const CallContext&) const) {
  // Overload resolution on the member pointer's signature picks this form for ExecutePython. It
  // has no execution parameter, so such operations always run on the long pool.
  auto run = [operation](const EnvManager& implementor, const Request& request, const CallContext& call) {
    return (implementor.*operation)(request, call);
  };
  std::string path = method_path(name);
  return Method{std::move(name), std::move(path), invoker<Request>(run), Execution::Long};
}

}  // namespace

std::string compressed_request_message(std::string_view encoding) {
  return "Content is compressed with `" + std::string(encoding) + "` which isn't supported";
}

const std::vector<Method>& methods() {
  // Row order defines the slots that begin returns and run looks up. The vector is built once, on
  // first use, with thread-safe static initialization.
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
  // For example, "/corvane.EnvManager/HealthCheck?x=1" is compared as
  // "/corvane.EnvManager/HealthCheck". Without a '?', find returns npos and substr keeps the whole
  // path.
  path = path.substr(0, path.find('?'));
  // A linear scan over the rows with an exact, case-sensitive comparison.
  for (const Method& entry : methods()) {
    if (entry.path == path) return &entry;
  }
  return nullptr;
}

namespace {

size_t pool_limit(const DispatchSettings& settings) {
  // A setting of 0 falls back to the pool module's default limit.
  return settings.pool_threads != 0 ? settings.pool_threads : util::blocking_pool::default_max_threads();
}

}  // namespace

// Both pools get the same thread limit and idle timeout from the one settings object.
EnvManagerServer::EnvManagerServer(std::shared_ptr<const EnvManager> implementor, RequestLayer layer,
                                   const DispatchSettings& settings)
    : implementor_(std::move(implementor)),
      layer_(std::move(layer)),
      short_pool_(pool_limit(settings), settings.pool_idle_timeout),
      long_pool_(pool_limit(settings), settings.pool_idle_timeout) {}

std::variant<size_t, Refusal> EnvManagerServer::begin(const RequestHead& head) const {
  // The layer sees the request before any lookup, so unknown and compressed requests are seen too.
  if (layer_) layer_(head.method, head.authority, head.path);
  const Method* entry = find_method(head.path);
  // The path names no row: Unimplemented, with an empty message and no extra headers.
  if (entry == nullptr) return Refusal{Status(StatusCode::Unimplemented, ""), {}};
  // An absent encoding or "identity" is accepted. "gzip", for example, is refused with
  // "grpc-accept-encoding: identity".
  if (head.encoding && *head.encoding != "identity") {
    return Refusal{Status(StatusCode::Unimplemented, compressed_request_message(*head.encoding)),
                   {{"grpc-accept-encoding", "identity"}}};
  }
  // The pointer difference into the same static vector is the row's index: the first row gives 0,
  // the last gives 15.
  return static_cast<size_t>(entry - methods().data());
}

void EnvManagerServer::run(size_t slot, std::string message, CallContext call, Done done) {
  // at() throws std::out_of_range for a slot that begin could not have produced.
  const Method& method = methods().at(slot);
  // Immediate operations run on the caller's thread, and `done` is called there before run
  // returns.
  if (method.execution == Execution::Immediate) return done(method.invoke(*implementor_, message, call));
  auto& pool = method.execution == Execution::Short ? short_pool_ : long_pool_;
  // The task and the failure handler share the one `done`.
  auto shared_done = std::make_shared<Done>(std::move(done));
  // This handler is passed to submit and is also called from the catch below. The failure text
  // follows BLOCKING_TASK_FAILED in an internal status.
  auto fail_to_run = [shared_done](const char* failure) {
    (*shared_done)(err(Status::internal(std::string(BLOCKING_TASK_FAILED) + failure)));
  };
  try {
    // The task keeps a reference into the static table and `this`, so the record must outlive its
    // pools. `message` and `call` are moved into the task.
    pool.submit(
        [this, &method, message = std::move(message), call = std::move(call), shared_done] {
          // A call whose caller went away while it waited for a thread (it
          // reset the stream, its deadline passed, its connection closed) is
          // not started: nobody reads its answer, and what it would do (an
          // environment made, a service started) nobody asked for any more.
          if (call.ended()) return (*shared_done)(err(Status(StatusCode::Cancelled, std::string(CALL_ENDED_BEFORE_START))));
          (*shared_done)(method.invoke(*implementor_, message, call));
        },
        fail_to_run);
  } catch (const std::exception& failure) {
    // No thread could be started for it (the process is short of memory or
    // of threads); the call still gets its answer.
    fail_to_run(failure.what());
  }
}

}  // namespace corvane::grpc_server
