#pragma once
// The service corvane.EnvManager: the interface of its 16 operations and the
// service record that the gRPC server mounts. The record matches each
// request's path exactly against the method table and refuses compressed
// requests; the server reads the request message and checks it (framing,
// size, presence); the record decodes it with the generated classes and
// hands it to the operation.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "corvane.pb.h"
#include "grpc/transport/service.hpp"
#include "grpc/transport/wire.hpp"
#include "util/blocking_pool.hpp"
#include "util/result.hpp"
#include "util/status.hpp"

namespace corvane::grpc_server {

inline constexpr std::string_view SERVICE_NAME = "corvane.EnvManager";

// The framing's texts and limit, which the service's answers share.
using transport::CallContext;
using transport::Refusal;
using transport::RequestHead;
using transport::wire::COMPRESSED_WITHOUT_ENCODING;
using transport::wire::invalid_flag_message;
using transport::wire::MISSING_REQUEST_MESSAGE;
using transport::wire::oversized_request_message;
using transport::wire::REQUEST_SIZE_LIMIT;

inline constexpr std::string_view BLOCKING_TASK_FAILED = "Failed to spawn blocking task: ";
// The outcome of a call that ended before a thread could start it; its
// caller is gone, so nobody sees it.
inline constexpr std::string_view CALL_ENDED_BEFORE_START = "The call ended before it started";

// "Content is compressed with `<encoding>` which isn't supported"
std::string compressed_request_message(std::string_view encoding);

// The 16 operations, in the order of the service definition. Each takes the
// decoded request and yields the response or a status. Implementations hold
// no per-call state and are called from several threads at once.
class EnvManager {
 public:
  virtual ~EnvManager() = default;

  virtual StatusOr<EnvironmentConnectionInformation> create_environment(const EnvironmentConfig& request) const = 0;
  virtual StatusOr<KernelConnectionInformation> create_kernel(const KernelConfig& request) const = 0;
  virtual StatusOr<Environment> update_env_vars(const EnvVarsUpdate& request) const = 0;
  virtual StatusOr<EnvironmentConnectionInformation> activate_project(const EnvironmentConfig& request) const = 0;
  virtual StatusOr<DeactivateProjectResponse> deactivate_project(const DeactivateProjectRequest& request) const = 0;
  virtual StatusOr<ListDependenciesResponse> list_dependencies(const ListDependenciesArg& request) const = 0;
  virtual StatusOr<UpdateDependenciesResponse> update_dependencies(const UpdateDependenciesArg& request) const = 0;
  virtual StatusOr<UpdateDependenciesResponse> update_dependencies_no_sync(const UpdateDependenciesArg& request) const = 0;
  virtual StatusOr<HealthCheckResponse> health_check(const Empty& request) const = 0;
  virtual StatusOr<EnsurePythonResponse> ensure_python(const Empty& request) const = 0;
  virtual StatusOr<StartPreviewResponse> start_preview(const StartPreviewRequest& request) const = 0;
  virtual StatusOr<StopPreviewResponse> stop_preview(const StopPreviewRequest& request) const = 0;
  virtual StatusOr<RestartPreviewResponse> restart_preview(const RestartPreviewRequest& request) const = 0;
  // Runs a script until it ends, or until `call` ends first.
  virtual StatusOr<ExecutePythonResponse> execute_python(const ExecutePythonRequest& request,
                                                        const CallContext& call) const = 0;
  virtual StatusOr<GetTokenResponse> get_access_token(const Empty& request) const = 0;
  virtual StatusOr<GetTokenResponse> get_refresh_token(const Empty& request) const = 0;
};

// Where an operation runs.
enum class Execution {
  // On the thread that read the request: it never blocks.
  Immediate,
  // On the pool for short blocking work: the keychain reads. The programs
  // that the other operations wait for (services, scripts) call these, so
  // they never queue behind those operations.
  Short,
  // On the pool for operations that wait on other programs (uv, scripts,
  // services) or on files.
  Long,
};

// One row of the method table.
struct Method {
  // Decodes the request bytes, runs the operation and encodes its answer.
  using Invoke =
      std::function<StatusOr<std::string>(const EnvManager&, std::string_view request, const CallContext& call)>;

  std::string name;
  // "/corvane.EnvManager/<name>"
  std::string path;
  Invoke invoke;
  Execution execution = Execution::Long;
};

// The method table in slot order.
const std::vector<Method>& methods();
// The method whose path is `path` exactly (any "?query" is ignored), or nullptr.
const Method* find_method(std::string_view path);

// The threads that blocking operations run on. Each of the two pools
// (Execution::Short, Execution::Long) starts threads as calls wait for one,
// up to its limit; further calls wait in its queue.
struct DispatchSettings {
  // Most threads of each pool; 0: util::blocking_pool::default_max_threads().
  size_t pool_threads = 0;
  std::chrono::milliseconds pool_idle_timeout = util::blocking_pool::IDLE_TIMEOUT;
};

// The service record: every call the server receives comes here. It must
// outlive the server that serves it (its pools run the calls).
class EnvManagerServer final : public transport::Service {
 public:
  // Sees every request, known path or not, with its method, authority and path.
  using RequestLayer = std::function<void(std::string_view method, std::string_view authority, std::string_view path)>;

  explicit EnvManagerServer(std::shared_ptr<const EnvManager> implementor, RequestLayer layer = {},
                            const DispatchSettings& settings = {});

  // The slot of the method a request names (its place in methods()), or
  // how it is refused with its body unread: status 12 without a message for
  // a path that names no method, status 12 with "grpc-accept-encoding:
  // identity" for a compressed request.
  std::variant<size_t, Refusal> begin(const RequestHead& head) const override;

  // Decodes `message` and runs the slot's operation on it: on this thread
  // when it is immediate, else on its pool (in its queue while every thread
  // of the pool is busy). A call that has ended by the time its turn comes
  // is not started. `done` is called once, on the thread that ran it.
  void run(size_t slot, std::string message, CallContext call, Done done) override;

 private:
  std::shared_ptr<const EnvManager> implementor_;
  RequestLayer layer_;
  util::blocking_pool::Pool short_pool_;
  util::blocking_pool::Pool long_pool_;
};

}  // namespace corvane::grpc_server
