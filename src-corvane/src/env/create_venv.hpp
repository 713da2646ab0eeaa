#pragma once
// The gRPC-facing entry of environment creation: checks the requested kind
// and reuses an environment the metadata file already records.

#include "corvane.pb.h"
#include "env/create_env.hpp"
#include "util/status.hpp"

namespace corvane::env {

inline constexpr char CREATE_VENV_LOG_TARGET[] = "corvane::utils::create_venv";
inline constexpr char INVALID_ENV_TYPE[] = "Invalid environment type";

// env_type must be 0, 1 or 2 (else InvalidArgument "Invalid environment
// type"). A recorded environment is returned as recorded (path, kind,
// services with their pids and ports) without running uv, whatever kind is
// asked; otherwise it is created. Reads only name and env_type.
StatusOr<env::CreatedEnv> create_venv(const corvane::EnvironmentConfig& request);

}  // namespace corvane::env
