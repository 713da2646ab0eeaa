#pragma once
// ListDependencies: the requirements of an environment's pyproject.toml.

#include "corvane.pb.h"
#include "util/status.hpp"

namespace corvane::handlers::list_dependencies {

// The string entries of [project].dependencies joined with line feeds;
// a missing or differently typed table or array lists as the empty text.
// An unreadable pyproject.toml is Internal "Failed to read pyproject.toml:
// <status debug text>".
corvane::StatusOr<corvane::ListDependenciesResponse> list_dependencies(
    const corvane::ListDependenciesArg& request);

}  // namespace corvane::handlers::list_dependencies
