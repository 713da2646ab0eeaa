#pragma once
// UpdateDependencies / UpdateDependenciesNoSync: replace the requirements
// of an environment's pyproject.toml, and synchronise the environment.

#include <string>
#include <string_view>
#include <vector>

#include "corvane.pb.h"
#include "util/status.hpp"

namespace corvane::handlers::update_dependencies {

// Sets [project].dependencies to the request's non-blank lines (trimmed,
// order and repeats kept) and rewrites the file. The answer's error is
// always absent; failures are Internal statuses.
corvane::StatusOr<corvane::UpdateDependenciesResponse> update_dependencies_no_sync(
    const corvane::UpdateDependenciesArg& request);

// The same, then `uv sync`. A failed synchronisation is the answer's error
// (the file stays changed), not a status.
corvane::StatusOr<corvane::UpdateDependenciesResponse> update_dependencies(
    const corvane::UpdateDependenciesArg& request);

// The requirement lines of a dependencies text.
std::vector<std::string> requirement_lines(std::string_view text);

}  // namespace corvane::handlers::update_dependencies
