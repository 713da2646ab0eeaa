/*
 * Dispatches the web front end's named commands. Nine inline ones run on the calling thread and
 * answer from the process-wide cells, where null means that the value is not there yet. Two call
 * the backend on a task of the shared runtime, so invoke_handler returns before they answer. Each
 * inline command yields an Answer, which invoke_handler turns into a resolve or a reject. The
 * connection-info poll counter is shared across calls and ties its logging to how long the front
 * end has been waiting.
 */
#include "app/commands.hpp"

#include <array>
#include <functional>
#include <utility>

#include "backend_client/corvane_client.hpp"
#include "backend_client/message_debug.hpp"
#include "core/async_runtime.hpp"
#include "core/cells.hpp"
#include "util/debug.hpp"
#include "util/logging.hpp"

namespace velmora_studio_lib {
namespace {

constexpr const char* kTarget = "velmora_studio_lib";
using shell::Json;

// The answer of an inline command: a value or a rejection text.
struct Answer {
  Json value;
  bool rejected = false;
};

Answer frontend_ready() {
  CORVANE_DEBUG(kTarget, "Frontend signaled it is ready");
  if (!FRONTEND_READY().is_set()) {
    FRONTEND_READY().set(true);  // a concurrent call may win; both are fine
    CORVANE_DEBUG(kTarget, "Frontend is now ready - backend can proceed with startup");
  }
  return {nullptr};
}

Answer acknowledge_preflight_failures() {
  CORVANE_DEBUG(kTarget, "Frontend acknowledged preflight failures, continuing startup");
  // When the flag cell is still empty, nothing changes and the front end still gets null.
  if (auto* flag = PREFLIGHT_ACKNOWLEDGED().get()) {
    // The pause ends here for every page, before the flag lets the start go
    // on: one loaded before the start-up next looks at the flag must not
    // ask the user again.
    PREFLIGHT_PAUSE().set(std::nullopt);
    flag->set(true);
  }
  return {nullptr};
}

Answer get_latest_app_event() {
  CORVANE_DEBUG(kTarget, "Frontend requested latest app event");
  auto latest = LATEST_APP_EVENT().get();
  if (!latest) return {nullptr};
  // Sent as a two-element array: [event, payload].
  return {Json::array({latest->first, latest->second})};
}

Answer get_preflight_pause() {
  CORVANE_DEBUG(kTarget, "Frontend requested the preflight pause");
  auto steps = PREFLIGHT_PAUSE().get();
  if (!steps) return {nullptr};
  return {Json(*steps)};
}

Answer get_move_notice() {
  CORVANE_DEBUG(kTarget, "Frontend requested the notice of the former data move");
  auto text = MOVE_NOTICE().get();
  if (!text) return {nullptr};
  return {Json(*text)};
}

Answer get_device_id() {
  CORVANE_DEBUG(kTarget, "Frontend requested device ID");
  return {device_id()};
}

Answer get_backend_session_id() {
  CORVANE_DEBUG(kTarget, "Frontend requested backend session ID");
  return {session_id()};
}

Answer get_corvane_http_port() {
  CORVANE_DEBUG(kTarget, "Frontend requested Corvane HTTP port");
  const uint16_t* port = CORVANE_HTTP_PORT().get();
  if (port == nullptr) {
    CORVANE_DEBUG(kTarget, "Corvane HTTP port not yet initialized");
    // The only inline command that rejects; its text is the value.
    return {std::string(kHttpPortNotInitialized), true};
  }
  CORVANE_DEBUG(kTarget, "Returning Corvane HTTP port: ", *port);
  return {*port};
}

Answer get_backend_connection_info() {
  // Counted under the cell's lock, so concurrent polls each get their own number; polls 1, 10, 20
  // and so on are logged, polls 2 to 9 are not.
  const uint32_t poll = CONNECTION_INFO_POLLS().with([](uint32_t& n) { return ++n; });
  const bool logging_poll = poll == 1 || poll % 10 == 0;
  if (logging_poll) {
    CORVANE_DEBUG(kTarget, "Frontend requested backend connection info (poll #", poll, ")");
  }
  // The services are cloned under the cell's lock and left in it, so later polls find them too;
  // the counter goes back to 0, so a later stretch of waiting logs again from poll 1.
  std::optional<Services> copy = CONNECTION_INFO().with([&](std::optional<Services>& info) {
    if (!info) return std::optional<Services>();
    std::vector<corvane::debug::Node> rendered;
    for (const auto& service : *info) rendered.push_back(message_debug::node(service));
    CORVANE_DEBUG(kTarget, "Found connection info: ",
                  corvane::debug::Node::list(std::move(rendered)).compact(), " (after ", poll,
                  " attempts)");
    CONNECTION_INFO_POLLS().set(0);
    return std::optional<Services>(clone_services(*info));
  });
  if (!copy) {
    if (logging_poll) CORVANE_DEBUG(kTarget, "No connection information available yet");
    return {nullptr};
  }
  // The serialized text is parsed back so the answer is JSON, not a string holding JSON.
  return {Json::parse(serialize_connection_info(*copy))};
}

struct InlineCommand {
  std::string_view name;
  Answer (*run)();
};

// Searched in order with an exact, case-sensitive name match; the count in the type must equal the
// entries.
constexpr std::array<InlineCommand, 9> kInlineCommands = {{
    {"frontend_ready", frontend_ready},
    {"acknowledge_preflight_failures", acknowledge_preflight_failures},
    {"get_latest_app_event", get_latest_app_event},
    {"get_device_id", get_device_id},
    {"get_backend_session_id", get_backend_session_id},
    {"get_corvane_http_port", get_corvane_http_port},
    {"get_backend_connection_info", get_backend_connection_info},
    {"get_preflight_pause", get_preflight_pause},
    {"get_move_notice", get_move_notice},
}};

void run_update_env_vars(const shell::Invoke& invoke) {
  auto env_name = shell::string_argument(invoke, "envName");
  // Each argument is checked in turn; the first that is missing or not a string rejects with its
  // error and the backend is not called.
  if (!env_name) return invoke.responder->reject(env_name.error());
  auto env_vars = shell::string_argument(invoke, "envVars");
  if (!env_vars) return invoke.responder->reject(env_vars.error());
  invoke.responder->resolve(update_env_vars_command(*env_name, *env_vars));
}

}  // namespace

std::string create_kernel_command() {
  CORVANE_DEBUG(kTarget, "Creating a kernel");
  auto kernel = corvane_client::create_kernel(kDefaultKernelEnvironment);
  // A failure resolves with this text rather than rejecting.
  if (!kernel) return std::string(kKernelFailed);
  CORVANE_DEBUG(kTarget, kKernelCreatedPrefix,
                message_debug::node_without_key(*kernel).compact());
  // The answer renders the whole kernel, while the log line above uses another rendering of it.
  return std::string(kKernelCreatedPrefix) + message_debug::render(*kernel);
}

std::string update_env_vars_command(const std::string& env_name, const std::string& env_vars) {
  CORVANE_DEBUG(kTarget, "Updating environment variables for `", env_name, "`");
  auto updated = corvane_client::update_env_vars(env_name, env_vars);
  // Both outcomes resolve as text; the front end tells them apart only by the wording.
  return std::string(updated ? kEnvVarsUpdated : kEnvVarsFailed);
}

bool invoke_handler(shell::Invoke invoke) {
  for (const auto& command : kInlineCommands) {
    if (invoke.command != command.name) continue;
    Answer answer = command.run();
    if (answer.rejected) {
      invoke.responder->reject(std::move(answer.value));
    } else {
      invoke.responder->resolve(std::move(answer.value));
    }
    return true;
  }
  if (invoke.command == "create_kernel") {
    // Only the responder is kept; the task answers it after invoke_handler has returned true.
    async_runtime::shared().spawn([responder = invoke.responder] {
      responder->resolve(create_kernel_command());
    });
    return true;
  }
  if (invoke.command == "update_env_vars") {
    // The whole invoke is moved in, as its arguments are read only inside the task.
    async_runtime::shared().spawn([invoke = std::move(invoke)] { run_update_env_vars(invoke); });
    return true;
  }
  return false;
}

}  // namespace velmora_studio_lib
