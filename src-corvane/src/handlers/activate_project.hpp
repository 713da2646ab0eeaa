#pragma once
// ActivateProject: brings a project's database schema up to date and
// creates or refreshes its Python environment. Starts nothing.

#include "corvane.pb.h"
#include "util/status.hpp"

namespace corvane::handlers::activate_project {

inline constexpr char LOG_TARGET[] = "corvane::handlers::activate_project";

// env_type 1 is Project (the schema step runs first; its failure is only
// logged), 2 DataView, anything else Internal. The environment is always
// run through creation (directory, pyproject.toml, venv, sync) and
// re-recorded, keeping the pids and ports of services that still run.
// Answers an empty service list, or Internal "Failed to create environment
// <status debug text>".
corvane::StatusOr<corvane::EnvironmentConnectionInformation> activate_project(
    const corvane::EnvironmentConfig& request);

}  // namespace corvane::handlers::activate_project
