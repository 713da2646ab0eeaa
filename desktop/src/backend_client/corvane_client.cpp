#include "backend_client/corvane_client.hpp"

#include <charconv>
#include <future>

#include <grpcpp/generic/generic_stub.h>

#include "backend_client/message_debug.hpp"
#include "grpc/codec/message_codec.hpp"
#include "util/logging.hpp"
#include "util/text.hpp"

namespace velmora_studio_lib::corvane_client {
namespace {

#define CLIENT_TARGET(op) "velmora_studio_lib::corvane_client::" op

Guarded<Settings>& settings_cell() {
  static Guarded<Settings>* const cell = new Guarded<Settings>(Settings{});
  return *cell;
}

// "http://<host>:<port>" to the framework's target "<host>:<port>".
corvane::Result<std::string, std::string> target_of(std::string_view endpoint) {
  constexpr std::string_view kScheme = "http://";
  if (endpoint.substr(0, kScheme.size()) != kScheme) {
    return corvane::err("invalid uri: unsupported scheme in " + std::string(endpoint));
  }
  std::string_view authority = endpoint.substr(kScheme.size());
  if (!authority.empty() && authority.back() == '/') authority.remove_suffix(1);
  const auto colon = authority.rfind(':');
  if (colon == std::string_view::npos || colon == 0) {
    return corvane::err("invalid uri: missing port in " + std::string(endpoint));
  }
  std::string_view port_text = authority.substr(colon + 1);
  unsigned port = 0;
  auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  if (ec != std::errc() || end != port_text.data() + port_text.size() || port > 65535) {
    return corvane::err("invalid uri: invalid port in " + std::string(endpoint));
  }
  return std::string(authority);
}

grpc::ChannelArguments channel_arguments(const Settings& s) {
  grpc::ChannelArguments args;
  args.SetInt(GRPC_ARG_KEEPALIVE_TIME_MS, static_cast<int>(s.keepalive_interval.count()));
  args.SetInt(GRPC_ARG_KEEPALIVE_TIMEOUT_MS, static_cast<int>(s.keepalive_timeout.count()));
  args.SetInt(GRPC_ARG_KEEPALIVE_PERMIT_WITHOUT_CALLS, 0);
  // Each channel owns its connection: a fresh attempt after a failure must
  // not inherit the failed one's back-off.
  args.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
  // The backend is local: after it restarts, the next call should find it
  // promptly instead of waiting out a long reconnect back-off.
  args.SetInt(GRPC_ARG_INITIAL_RECONNECT_BACKOFF_MS, 100);
  args.SetInt(GRPC_ARG_MAX_RECONNECT_BACKOFF_MS, 1000);
  // The channel's own attempts end with the connect timeout too (its
  // default is 20 s), so that one that hangs does not hold the next.
  args.SetInt(GRPC_ARG_MIN_RECONNECT_BACKOFF_MS, static_cast<int>(s.connect_timeout.count()));
  return args;
}

// The framework's target "127.0.0.1:<port>" of the backend's current port,
// without the endpoint's log line.
std::string current_target() {
  return "127.0.0.1:" + std::to_string(GRPC_PORT().get().value_or(kDefaultGrpcPort));
}

// Follows one connection attempt of the channel to its outcome (an idle
// channel is asked to start one): ready, failed, or not done by `deadline`.
corvane::Result<void, std::string> follow_attempt(grpc::Channel& channel,
                                                   std::chrono::system_clock::time_point deadline) {
  // A failure is this attempt's once the attempt was seen under way; an
  // idle channel starts one when asked for its state, so a failure seen
  // after IDLE counts even when its short CONNECTING state (a refused
  // connection) passed unseen between two looks.
  bool attempted = false;
  grpc_connectivity_state state = channel.GetState(true);
  while (state != GRPC_CHANNEL_READY) {
    if (state == GRPC_CHANNEL_SHUTDOWN) return corvane::err(std::string("channel shut down"));
    if (state == GRPC_CHANNEL_CONNECTING || state == GRPC_CHANNEL_IDLE) attempted = true;
    if (state == GRPC_CHANNEL_TRANSIENT_FAILURE && attempted) {
      return corvane::err(std::string("failed to connect to the backend"));
    }
    if (!channel.WaitForStateChange(state, deadline)) {
      return corvane::err(std::string("timed out waiting for the connection"));
    }
    state = channel.GetState(true);
  }
  return {};
}

ClientError status_error(const corvane::Status& status) { return ClientError::status(status); }

// Steps shared by the calls: the endpoint line, then a channel.
ClientResult<std::shared_ptr<grpc::Channel>> connect(const char* target) {
  CORVANE_DEBUG(target, "Connecting to Corvane at: ", get_corvane_endpoint());
  return get_client();
}

}  // namespace

ClientError ClientError::status(corvane::Status status) {
  std::string text = "status: " + std::string(corvane::status_code_name(status.code())) +
                     ", message: " + corvane::text::quote(status.message());
  return {Kind::Status, std::move(text), std::move(status)};
}

Settings settings() { return settings_cell().get(); }
void set_settings(Settings settings) { settings_cell().set(settings); }

Guarded<std::optional<uint16_t>>& GRPC_PORT() {
  static auto* const cell = new Guarded<std::optional<uint16_t>>();
  return *cell;
}

OnceCell<std::shared_ptr<grpc::Channel>>& CLIENT_CHANNEL() {
  static auto* const cell = new OnceCell<std::shared_ptr<grpc::Channel>>();
  return *cell;
}

std::string get_corvane_endpoint() {
  const uint16_t port = GRPC_PORT().get().value_or(kDefaultGrpcPort);
  CORVANE_DEBUG(CLIENT_TARGET("get_corvane_endpoint"), "Getting Corvane endpoint for port: ", port);
  return "http://127.0.0.1:" + std::to_string(port);
}

ClientResult<std::shared_ptr<grpc::Channel>> get_client() {
  if (const auto* cached = CLIENT_CHANNEL().get()) return *cached;
  // Until this process's backend listens, nobody knows its port: the default
  // one may well be another program's backend, and a channel to that would
  // be cached for good.
  if (!GRPC_PORT().get()) {
    return corvane::err(ClientError::connection("transport error: the backend does not listen yet"));
  }

  const std::string endpoint = get_corvane_endpoint();
  CORVANE_DEBUG(CLIENT_TARGET("get_client"), "Creating new persistent connection to Corvane at: ",
                endpoint);
  auto target = target_of(endpoint);
  if (!target) return corvane::err(ClientError::invalid_uri(target.error()));

  const Settings s = settings();
  auto channel = grpc::CreateCustomChannel(*target, grpc::InsecureChannelCredentials(),
                                           channel_arguments(s));
  // Connect now: TCP and the HTTP/2 handshake, or the first failure.
  auto connected = detail::wait_ready(*channel, s);
  if (!connected) {
    ClientError error = ClientError::connection("transport error: " + connected.error());
    CORVANE_DEBUG(CLIENT_TARGET("get_client"), "Failed to connect to Corvane: ",
                  error.display_text());
    return corvane::err(std::move(error));
  }
  // The first stored channel wins; a caller that lost the race keeps its own.
  CLIENT_CHANNEL().set(channel);
  return channel;
}

std::optional<GrpcMethod> insert_grpc_method(std::optional<Extensions>& extensions,
                                             GrpcMethod method) {
  if (!extensions) extensions.emplace();
  return extensions->insert(std::move(method));
}

namespace detail {

corvane::Result<void, std::string> wait_ready(grpc::Channel& channel, const Settings& settings) {
  const auto deadline = std::chrono::system_clock::now() + settings.connect_timeout;
  if (channel.GetState(true) != GRPC_CHANNEL_TRANSIENT_FAILURE) return follow_attempt(channel, deadline);
  // Once an attempt has failed, the channel reports that failure until a
  // later attempt succeeds, retrying in the background after a back-off: the
  // outcome of its next attempt never shows, and waiting for a change would
  // wait out the whole deadline whenever the backend is gone. A connection
  // of its own tells whether the backend is there now; when it is, the
  // channel is asked to connect at once instead of after its back-off.
  auto probe = grpc::CreateCustomChannel(current_target(), grpc::InsecureChannelCredentials(),
                                         channel_arguments(settings));
  if (auto there = follow_attempt(*probe, deadline); !there) return there;
  grpc::experimental::ChannelResetConnectionBackoff(&channel);
  return follow_attempt(channel, deadline);
}

corvane::Status to_status(const grpc::Status& status) {
  return corvane::Status(static_cast<corvane::StatusCode>(status.error_code()), status.error_message());
}

corvane::Result<RawAnswer, corvane::Status> call(const std::shared_ptr<grpc::Channel>& channel,
                                                 std::string_view method, const Metadata& metadata,
                                                 const std::string& request,
                                                 std::chrono::system_clock::time_point deadline) {
  grpc::ClientContext context;
  context.set_deadline(deadline);
  for (const auto& [key, value] : metadata) context.AddMetadata(key, value);
  grpc::Slice slice(request);
  const grpc::ByteBuffer request_bytes(&slice, 1);
  grpc::ByteBuffer answer_bytes;
  // The bytes as they came, so that the service's own decoder judges them:
  // the generated parser would take a field of the wrong wire type as an
  // unknown one and leave the declared field at its default.
  std::promise<grpc::Status> done;
  const std::string path = "/" + std::string(kServiceName) + "/" + std::string(method);
  grpc::GenericStub(channel).UnaryCall(&context, path, grpc::StubOptions(), &request_bytes, &answer_bytes,
                                       [&done](grpc::Status status) { done.set_value(std::move(status)); });
  const grpc::Status status = done.get_future().get();
  if (!status.ok()) return corvane::err(to_status(status));
  if (!answer_bytes.Valid()) {
    return corvane::err(corvane::Status(corvane::StatusCode::Internal, std::string(kMissingResponse)));
  }
  RawAnswer answer;
  answer.metadata = to_metadata(context.GetServerInitialMetadata());
  std::vector<grpc::Slice> slices;
  (void)answer_bytes.Dump(&slices);
  for (const auto& part : slices) {
    answer.message.append(reinterpret_cast<const char*>(part.begin()), part.size());
  }
  return answer;
}

corvane::Result<void, corvane::Status> decode_answer(std::string_view bytes,
                                                     google::protobuf::Message& message) {
  if (auto error = corvane::grpc_server::codec::decode(bytes, message)) {
    return corvane::err(corvane::Status(corvane::StatusCode::Internal, error->status_message()));
  }
  return {};
}

Metadata to_metadata(const std::multimap<grpc::string_ref, grpc::string_ref>& headers) {
  Metadata metadata;
  for (const auto& [key, value] : headers) {
    metadata.emplace_back(std::string(key.data(), key.size()),
                          std::string(value.data(), value.size()));
  }
  return metadata;
}

std::string metadata_debug(const Metadata& metadata) {
  std::string out = "MetadataMap { headers: {";
  for (size_t i = 0; i < metadata.size(); ++i) {
    if (i) out += ", ";
    out += corvane::text::quote(metadata[i].first) + ": " + corvane::text::quote(metadata[i].second);
  }
  return out + "} }";
}

}  // namespace detail

ClientResult<corvane::EnvironmentConnectionInformation> activate_project(
    const corvane::EnvironmentConfig& config) {
  constexpr const char* target = CLIENT_TARGET("activate_project");
  CORVANE_DEBUG(target, "Activating project environment: ", corvane::text::quote(config.name()));
  auto channel = connect(target);
  if (!channel) return corvane::err(std::move(channel).error());
  auto answer = detail::unary<corvane::EnvironmentConnectionInformation>(*channel, "ActivateProject", config);
  if (!answer) {
    CORVANE_DEBUG(target, "activate_project failed: ", answer.error().debug_text());
    return corvane::err(status_error(answer.error()));
  }
  CORVANE_DEBUG(target, "activate_project => ",
                response_debug(*answer, message_debug::render(answer->message)));
  return std::move(answer->message);
}

ClientResult<corvane::KernelConnectionInformation> create_kernel(std::string_view env_name) {
  constexpr const char* target = CLIENT_TARGET("create_kernel");
  CORVANE_DEBUG(target, "Creating a kernel");
  auto channel = connect(target);
  if (!channel) return corvane::err(std::move(channel).error());
  corvane::KernelConfig config;
  config.set_name(std::string(env_name));
  auto answer =
      detail::unary<corvane::KernelConnectionInformation>(*channel, "CreateKernel", std::move(config));
  if (!answer) return corvane::err(status_error(answer.error()));
  // The signing key stays out of the log.
  CORVANE_DEBUG(target, "create_kernel => ",
                response_debug(*answer, message_debug::node_without_key(answer->message).compact()));
  return std::move(answer->message);
}

ClientResult<void> update_env_vars(std::string_view env_name, std::string_view env_vars) {
  constexpr const char* target = CLIENT_TARGET("update_env_vars");
  CORVANE_DEBUG(target, "Updating environment variables for `", corvane::text::quote(env_name),
                "`");
  auto channel = connect(target);
  if (!channel) return corvane::err(std::move(channel).error());
  corvane::EnvVarsUpdate update;
  update.set_env_name(std::string(env_name));
  update.set_env_vars(std::string(env_vars));
  auto answer = detail::unary<corvane::Environment>(*channel, "UpdateEnvVars", std::move(update));
  if (!answer) return corvane::err(status_error(answer.error()));
  CORVANE_DEBUG(target, "update_env_vars ",
                response_debug(*answer, message_debug::render(answer->message)));
  return {};
}

bool is_corvane_running() {
  constexpr const char* target = CLIENT_TARGET("is_corvane_running");
  const std::string endpoint = get_corvane_endpoint();
  CORVANE_DEBUG(target, "Attempting to connect to Corvane at: ", endpoint);
  auto channel = get_client();
  if (!channel) {
    CORVANE_DEBUG(target, "Failed to connect to Corvane at ", endpoint, ": ",
                  channel.error().display_text());
    return false;
  }
  auto answer = detail::unary<corvane::HealthCheckResponse>(*channel, "HealthCheck", corvane::Empty());
  if (!answer) {
    CORVANE_DEBUG(target, "Health check failed at ", endpoint, ": ",
                  status_error(answer.error()).display_text());
    return false;
  }
  CORVANE_DEBUG(target, "Successfully connected to Corvane at: ", endpoint,
                " (status: ", answer->message.status(), ")");
  return true;
}

ClientResult<std::string> ensure_python() {
  constexpr const char* target = CLIENT_TARGET("ensure_python");
  CORVANE_DEBUG(target, "Ensuring Python binary is extracted");
  CORVANE_DEBUG(target, "Connecting to Corvane at: ", get_corvane_endpoint());
  auto channel = get_client();
  if (!channel) {
    CORVANE_DEBUG(target, "Failed to connect to Corvane for ensure_python: ",
                  channel.error().display_text());
    return corvane::err(std::move(channel).error());
  }
  auto answer = detail::unary<corvane::EnsurePythonResponse>(*channel, "EnsurePython", corvane::Empty());
  if (!answer) return corvane::err(status_error(answer.error()));
  CORVANE_DEBUG(target, "ensure_python => ",
                response_debug(*answer, message_debug::render(answer->message)));
  if (answer->message.has_error()) {
    CORVANE_DEBUG(target, "Python extraction error: ", answer->message.error());
    return corvane::err(ClientError::answer(answer->message.error()));
  }
  // An empty path is no runtime, whatever else the answer says.
  if (answer->message.python_path().empty()) {
    CORVANE_DEBUG(target, "Python extraction error: ", kNoPythonPath);
    return corvane::err(ClientError::answer(std::string(kNoPythonPath)));
  }
  CORVANE_DEBUG(target, "Python binary ready at: ", answer->message.python_path());
  return answer->message.python_path();
}

ClientResult<std::string> list_dependencies(std::string_view env_name) {
  constexpr const char* target = CLIENT_TARGET("list_dependencies");
  CORVANE_DEBUG(target, "Listing dependencies for environment: ", env_name);
  auto channel = connect(target);
  if (!channel) {
    CORVANE_DEBUG(target, "list_dependencies failed: ", channel.error().display_text());
    return corvane::err(std::move(channel).error());
  }
  corvane::ListDependenciesArg arg;
  arg.set_env_name(std::string(env_name));
  auto answer =
      detail::unary<corvane::ListDependenciesResponse>(*channel, "ListDependencies", std::move(arg));
  if (!answer) {
    ClientError error = status_error(answer.error());
    CORVANE_DEBUG(target, "list_dependencies failed: ", error.display_text());
    return corvane::err(std::move(error));
  }
  CORVANE_DEBUG(target, "list_dependencies => ",
                response_debug(*answer, message_debug::render(answer->message)));
  return answer->message.dependencies();
}

ClientResult<void> update_dependencies_no_sync(std::string_view env_name,
                                               const std::vector<std::string>& dependencies) {
  constexpr const char* target = CLIENT_TARGET("update_dependencies_no_sync");
  CORVANE_DEBUG(target, "Updating dependencies for environment: ", env_name, " with ",
                dependencies.size(), " dependencies (no sync)");
  auto channel = connect(target);
  if (!channel) {
    CORVANE_DEBUG(target, "update_dependencies_no_sync failed: ", channel.error().display_text());
    return corvane::err(std::move(channel).error());
  }
  std::string joined;
  for (size_t i = 0; i < dependencies.size(); ++i) {
    if (i) joined += '\n';
    joined += dependencies[i];
  }
  corvane::UpdateDependenciesArg arg;
  arg.set_env_name(std::string(env_name));
  arg.set_dependencies(std::move(joined));
  auto answer = detail::unary<corvane::UpdateDependenciesResponse>(*channel, "UpdateDependenciesNoSync",
                                                                   std::move(arg));
  if (!answer) {
    ClientError error = status_error(answer.error());
    CORVANE_DEBUG(target, "update_dependencies_no_sync failed: ", error.display_text());
    return corvane::err(std::move(error));
  }
  CORVANE_DEBUG(target, "update_dependencies_no_sync => ",
                response_debug(*answer, message_debug::render(answer->message)));
  if (answer->message.has_error()) {
    CORVANE_DEBUG(target, "Update dependencies (no sync) failed: ", answer->message.error());
    return corvane::err(ClientError::answer(answer->message.error()));
  }
  return {};
}

ClientResult<corvane::EnvironmentConnectionInformation> create_environment_with_vars(
    std::string_view env_name, std::optional<std::string> env_vars) {
  constexpr const char* target = CLIENT_TARGET("create_environment_with_vars");
  CORVANE_DEBUG(target, "Creating an environment `", env_name, "`");
  auto channel = connect(target);
  if (!channel) return corvane::err(std::move(channel).error());
  corvane::EnvironmentConfig config;
  config.set_name(std::string(env_name));
  config.set_env_type(0);
  if (env_vars) config.set_env_vars(std::move(*env_vars));
  auto answer = detail::unary<corvane::EnvironmentConnectionInformation>(*channel, "CreateEnvironment",
                                                                         std::move(config));
  if (!answer) {
    CORVANE_DEBUG(target, "create_environment failed: ", answer.error().debug_text());
    return corvane::err(status_error(answer.error()));
  }
  CORVANE_DEBUG(target, "create_environment ",
                response_debug(*answer, message_debug::render(answer->message)));
  return std::move(answer->message);
}

}  // namespace velmora_studio_lib::corvane_client
