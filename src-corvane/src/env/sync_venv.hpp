#pragma once
// Synchronising an environment's virtual environment with its
// pyproject.toml through `uv sync`.

#include <string>

#include "util/result.hpp"

namespace corvane::env {

inline constexpr char SYNC_VENV_LOG_TARGET[] = "corvane::utils::sync_venv";

// Runs `uv sync` (with the TLS retry) in the recorded directory of
// `env_name`, with the bundled resources as find-links. The error text
// names the environment and, for a failed exit, uv's code and stderr.
Result<void, std::string> sync_venv(const std::string& env_name);

}  // namespace corvane::env
