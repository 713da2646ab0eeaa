#pragma once
// The desktop application's client of the in-process backend: one persistent
// HTTP/2 channel to corvane.EnvManager on 127.0.0.1, created on first use and
// cached for the life of the process, and the client calls built on it.
//
// Calls block the calling thread until the answer (at most the request
// timeout): run them on a task of the shared async runtime or on a thread of
// the caller's own. Every call logs at debug under the target
// "velmora_studio_lib::corvane_client::<operation>".

#include <any>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <utility>
#include <vector>

#include <grpcpp/grpcpp.h>

#include "core/cells.hpp"
#include "corvane.pb.h"
#include "util/result.hpp"
#include "util/status.hpp"

namespace velmora_studio_lib::corvane_client {

inline constexpr std::string_view kServiceName = "corvane.EnvManager";
inline constexpr uint16_t kDefaultGrpcPort = 50051;
inline constexpr std::string_view kNotReadyPrefix = "Service was not ready: ";
inline constexpr std::string_view kMissingResponse = "Missing response message.";
// The failure of an EnsurePython answer that names no executable.
inline constexpr std::string_view kNoPythonPath = "the backend answered no Python path";

struct Settings {
  std::chrono::milliseconds request_timeout{600'000};
  // How long one connection attempt may take (TCP and the HTTP/2 handshake):
  // a call finds the backend ready within it, or fails with "Service was not
  // ready: ". On loopback a backend that is there answers in milliseconds.
  std::chrono::milliseconds connect_timeout{5'000};
  std::chrono::milliseconds keepalive_interval{120'000};
  std::chrono::milliseconds keepalive_timeout{600'000};
};
Settings settings();
// Applies to channels created afterwards and to every later call.
void set_settings(Settings settings);

// The in-process backend's gRPC port, set once its server listens. While it
// holds none the endpoint names 50051, and no connection is made.
Guarded<std::optional<uint16_t>>& GRPC_PORT();
// The one cached channel: set at the first successful get_client, never
// cleared or replaced.
OnceCell<std::shared_ptr<grpc::Channel>>& CLIENT_CHANNEL();

// Which method a request is for: ("corvane.EnvManager", "<Method>").
struct GrpcMethod {
  std::string service;
  std::string method;
  bool operator==(const GrpcMethod&) const = default;
};

// Typed values attached to a request for the layers that handle it.
class Extensions {
 public:
  // Stores the value; hands back the value of the same type stored before.
  template <class T>
  std::optional<T> insert(T value) {
    std::optional<T> previous;
    auto found = values_.find(typeid(T));
    if (found != values_.end()) previous = std::any_cast<T>(found->second);
    values_[typeid(T)] = std::move(value);
    return previous;
  }
  template <class T>
  const T* get() const {
    auto found = values_.find(typeid(T));
    return found == values_.end() ? nullptr : std::any_cast<T>(&found->second);
  }
  bool empty() const { return values_.empty(); }

 private:
  std::map<std::type_index, std::any> values_;
};

using Metadata = std::vector<std::pair<std::string, std::string>>;

template <class Message>
struct Request {
  Message message;
  Metadata metadata;
  std::optional<Extensions> extensions;
};

template <class Message>
struct Response {
  Metadata metadata;  // the answer's headers
  Message message;
  Extensions extensions;
};

// The failure of every client operation: callers use its display text.
class ClientError {
 public:
  enum class Kind { Connection, InvalidUri, Status, Answer };

  static ClientError connection(std::string text) { return {Kind::Connection, std::move(text), {}}; }
  static ClientError invalid_uri(std::string text) { return {Kind::InvalidUri, std::move(text), {}}; }
  static ClientError status(corvane::Status status);
  // A failure that the backend reported inside a successful answer.
  static ClientError answer(std::string text) { return {Kind::Answer, std::move(text), {}}; }

  Kind kind() const { return kind_; }
  const std::string& display_text() const { return text_; }
  // The gRPC status of a failed call (Kind::Status only).
  const std::optional<corvane::Status>& grpc_status() const { return status_; }

 private:
  ClientError(Kind kind, std::string text, std::optional<corvane::Status> status)
      : kind_(kind), text_(std::move(text)), status_(std::move(status)) {}
  Kind kind_;
  std::string text_;
  std::optional<corvane::Status> status_;
};

template <class T>
using ClientResult = corvane::Result<T, ClientError>;

// "http://127.0.0.1:<port>" from GRPC_PORT (50051 while unset).
std::string get_corvane_endpoint();

// A clone of the cached channel, or a newly connected one (cached when the
// cell is still empty). A failed connection is returned and not cached.
ClientResult<std::shared_ptr<grpc::Channel>> get_client();

// Creates the extension map when absent and stores the method identity in
// it; hands back an identity stored before.
std::optional<GrpcMethod> insert_grpc_method(std::optional<Extensions>& extensions,
                                             GrpcMethod method);

// Sends the config unchanged to ActivateProject.
ClientResult<corvane::EnvironmentConnectionInformation> activate_project(
    const corvane::EnvironmentConfig& config);
// A kernel of the named environment.
ClientResult<corvane::KernelConnectionInformation> create_kernel(std::string_view env_name);
// Success only when the backend's UpdateEnvVars answered OK.
ClientResult<void> update_env_vars(std::string_view env_name, std::string_view env_vars);
// True when a channel could be obtained and HealthCheck answered.
bool is_corvane_running();
// The extracted Python executable's path, or the backend's failure text (an
// answer without a path is a failure too).
ClientResult<std::string> ensure_python();
// The environment's dependency list, one requirement per line.
ClientResult<std::string> list_dependencies(std::string_view env_name);
// Replaces the dependency list without syncing the environment.
ClientResult<void> update_dependencies_no_sync(std::string_view env_name,
                                               const std::vector<std::string>& dependencies);
// Creates (or reuses) the environment with the given variables.
ClientResult<corvane::EnvironmentConnectionInformation> create_environment_with_vars(
    std::string_view env_name, std::optional<std::string> env_vars);

namespace detail {

// Waits at most the connect timeout until the channel can take a request,
// making one connection attempt when it has none; the readiness error
// otherwise.
corvane::Result<void, std::string> wait_ready(grpc::Channel& channel, const Settings& settings);
// The call's status as this module's.
corvane::Status to_status(const grpc::Status& status);
Metadata to_metadata(const std::multimap<grpc::string_ref, grpc::string_ref>& headers);
std::string metadata_debug(const Metadata& metadata);

// An answer as it arrived: its headers and its message's bytes.
struct RawAnswer {
  Metadata metadata;
  std::string message;
};
// Sends the encoded request to "/corvane.EnvManager/<method>" and waits for
// the answer until `deadline`. A status other than OK is the call's failure
// unchanged; an OK answer without a message is INTERNAL kMissingResponse.
corvane::Result<RawAnswer, corvane::Status> call(const std::shared_ptr<grpc::Channel>& channel,
                                                 std::string_view method, const Metadata& metadata,
                                                 const std::string& request,
                                                 std::chrono::system_clock::time_point deadline);
// Reads the answer's bytes by the service's decoding rules, those its server
// applies to requests: a declared field of the wrong wire type, text that
// is not UTF-8 or a cut message is the call's INTERNAL failure with the
// decoder's text, never a message of defaults.
corvane::Result<void, corvane::Status> decode_answer(std::string_view bytes,
                                                     google::protobuf::Message& message);

// One unary call of `method` under the module's conventions: method identity
// on the request, readiness wait, request timeout, status passed unchanged,
// the answer decoded by the service's rules.
template <class Resp, class Req>
corvane::Result<Response<Resp>, corvane::Status> unary(const std::shared_ptr<grpc::Channel>& channel,
                                                       std::string_view method, Req message) {
  Request<Req> request{std::move(message), {}, std::nullopt};
  insert_grpc_method(request.extensions, GrpcMethod{std::string(kServiceName), std::string(method)});

  const Settings s = settings();
  if (auto ready = wait_ready(*channel, s); !ready) {
    return corvane::err(corvane::Status(corvane::StatusCode::Unknown,
                                        std::string(kNotReadyPrefix) + ready.error()));
  }
  const auto deadline = std::chrono::system_clock::now() + s.request_timeout;
  auto answer = call(channel, method, request.metadata, request.message.SerializeAsString(), deadline);
  if (!answer) return corvane::err(std::move(answer).error());
  Response<Resp> response;
  response.metadata = std::move(answer->metadata);
  if (auto decoded = decode_answer(answer->message, response.message); !decoded) {
    return corvane::err(std::move(decoded).error());
  }
  return response;
}

}  // namespace detail

// "Response { metadata: MetadataMap { headers: {...} }, message: ...,
// extensions: Extensions }", the message in its debug form.
template <class Message>
std::string response_debug(const Response<Message>& response, const std::string& message_debug) {
  return "Response { metadata: " + detail::metadata_debug(response.metadata) +
         ", message: " + message_debug + ", extensions: Extensions }";
}

}  // namespace velmora_studio_lib::corvane_client
