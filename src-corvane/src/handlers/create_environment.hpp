#pragma once
// CreateEnvironment: makes sure an environment exists and starts each of
// its services that has a wheel and no running process.

#include "corvane.pb.h"
#include "util/status.hpp"

namespace corvane::handlers::create_environment {

inline constexpr char START_FAILED_PREFIX[] = "Failed to start environments services ";

// Creates or reuses the environment (the creation's status passes through
// unchanged), then starts its services; the answer lists the services this
// call started. The gRPC host and port go to the services when the request's
// env_type is 0 (Internal), whatever kind is recorded.
corvane::StatusOr<corvane::EnvironmentConnectionInformation> create_environment(
    const corvane::EnvironmentConfig& request);

}  // namespace corvane::handlers::create_environment
