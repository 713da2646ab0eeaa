/*
 * Builds debug trees for the backend's answer messages: each message becomes a Node record named
 * after its type, with one field per message field in a fixed order, which the client's calls
 * render into their debug log lines. Text fields the message marks as optional show as present or
 * absent by their has_ flag. Connection information nests one service record per entry in a list.
 * Both kernel forms share one builder and differ only in the key field.
 */
#include "backend_client/message_debug.hpp"

#include <utility>
#include <vector>

namespace velmora_studio_lib::message_debug {

using corvane::debug::Node;
using corvane::debug::of;

namespace {

using Fields = std::vector<std::pair<std::string, Node>>;

// An unset field shows as an empty optional rather than its getter's empty string, so a log tells
// an absent value from an empty one.
Node optional_text(bool present, const std::string& value) {
  return present ? of(std::optional<std::string>(value)) : of(std::optional<std::string>());
}

// The caller supplies the key's node, which is the only field that differs between node and
// node_without_key.
Node kernel_node(const corvane::KernelConnectionInformation& m, Node key) {
  return Node::record("KernelConnectionInformation",
                      Fields{{"shell_port", of(m.shell_port())},
                             {"iopub_port", of(m.iopub_port())},
                             {"stdin_port", of(m.stdin_port())},
                             {"control_port", of(m.control_port())},
                             {"hb_port", of(m.hb_port())},
                             {"ip", of(m.ip())},
                             {"key", std::move(key)},
                             {"transport", of(m.transport())},
                             {"signature_scheme", of(m.signature_scheme())}});
}

}  // namespace

Node node(const corvane::EnsurePythonResponse& m) {
  return Node::record("EnsurePythonResponse",
                      Fields{{"python_path", of(m.python_path())},
                             {"error", optional_text(m.has_error(), m.error())}});
}

Node node(const corvane::ListDependenciesResponse& m) {
  return Node::record("ListDependenciesResponse", Fields{{"dependencies", of(m.dependencies())}});
}

Node node(const corvane::UpdateDependenciesResponse& m) {
  return Node::record("UpdateDependenciesResponse",
                      Fields{{"error", optional_text(m.has_error(), m.error())}});
}

Node node(const corvane::ServiceConnectionInformation& m) {
  return Node::record("ServiceConnectionInformation",
                      Fields{{"host", of(m.host())},
                             {"port", of(m.port())},
                             {"name", optional_text(m.has_name(), m.name())}});
}

Node node(const corvane::EnvironmentConnectionInformation& m) {
  std::vector<Node> services;
  // services_size() is an int, hence the cast before reserving.
  services.reserve(static_cast<size_t>(m.services_size()));
  for (const auto& service : m.services()) services.push_back(node(service));
  return Node::record("EnvironmentConnectionInformation",
                      Fields{{"services", Node::list(std::move(services))}});
}

Node node(const corvane::KernelConnectionInformation& m) { return kernel_node(m, of(m.key())); }

Node node_without_key(const corvane::KernelConnectionInformation& m) {
  // The key's value is replaced by the kWithheldKey leaf, so the signing key never enters the
  // rendered text.
  return kernel_node(m, Node::leaf(kWithheldKey));
}

Node node(const corvane::Environment& m) {
  return Node::record("Environment", Fields{{"name", of(m.name())}, {"path", of(m.path())}});
}

Node node(const corvane::HealthCheckResponse& m) {
  return Node::record("HealthCheckResponse", Fields{{"status", of(m.status())}});
}

}  // namespace velmora_studio_lib::message_debug
