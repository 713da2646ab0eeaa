#pragma once
// Text forms of the backend's answers for log lines and the create_kernel
// answer: Name { field: value, ... }, texts quoted, optional texts as
// Some("...") or None, services as a list.

#include <string>

#include "corvane.pb.h"
#include "util/debug.hpp"

namespace velmora_studio_lib::message_debug {

corvane::debug::Node node(const corvane::EnsurePythonResponse& message);
corvane::debug::Node node(const corvane::ListDependenciesResponse& message);
corvane::debug::Node node(const corvane::UpdateDependenciesResponse& message);
corvane::debug::Node node(const corvane::ServiceConnectionInformation& message);
corvane::debug::Node node(const corvane::EnvironmentConnectionInformation& message);
corvane::debug::Node node(const corvane::KernelConnectionInformation& message);
corvane::debug::Node node(const corvane::Environment& message);
corvane::debug::Node node(const corvane::HealthCheckResponse& message);

// The kernel's connection information with the value of its signing key
// replaced by kWithheldKey: the form every log line uses.
inline constexpr const char* kWithheldKey = "<withheld>";
corvane::debug::Node node_without_key(const corvane::KernelConnectionInformation& message);

template <class Message>
std::string render(const Message& message) {
  return node(message).compact();
}


}  // namespace velmora_studio_lib::message_debug
