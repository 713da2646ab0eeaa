#pragma once
// UpdateEnvVars: restarts an environment's running services with new
// variables.

#include <chrono>

#include "corvane.pb.h"
#include "util/status.hpp"

namespace corvane::handlers::update_env_vars {

inline constexpr char UPDATE_FAILED_PREFIX[] = "Failed to update environment variables: ";
inline constexpr char RESTART_FAILED_PREFIX[] = "Failed to restart environment services ";

struct Options {
  // How long a stopped service may take to end before its replacement starts.
  std::chrono::milliseconds stop_wait{5000};
};

// Stops the environment's running services (none running is Internal
// "Failed to update environment variables: <quoted reason>"), checks that
// the environment is still recorded (NotFound otherwise), and starts the
// services again with `env_vars` laid over their usual environment. Answers
// the environment's name and directory once they run.
corvane::StatusOr<corvane::Environment> update_env_vars(const corvane::EnvVarsUpdate& request,
                                                        const Options& options = {});

}  // namespace corvane::handlers::update_env_vars
