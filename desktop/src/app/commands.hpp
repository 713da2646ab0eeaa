#pragma once
// The application's commands for the web front end and their dispatcher.
// Inline commands answer at once from the process-wide cells; create_kernel
// and update_env_vars call the backend on a task of the shared runtime and
// answer every outcome as a text.

#include <string>
#include <string_view>

#include "shell/shell.hpp"

namespace velmora_studio_lib {

inline constexpr std::string_view kDefaultKernelEnvironment = "application_backend";
inline constexpr std::string_view kKernelCreatedPrefix = "Kernel created: ";
inline constexpr std::string_view kKernelFailed = "Failed to create kernel";
inline constexpr std::string_view kEnvVarsUpdated = "Environment variables updated";
inline constexpr std::string_view kEnvVarsFailed = "Failed to update environment variables";
inline constexpr std::string_view kHttpPortNotInitialized = "HTTP port not yet initialized";

// Takes the invoke when its command is one of the nine (exact, case-sensitive
// name) and answers it, at once or from a started task; false otherwise,
// with the invoke left unanswered for the shell.
bool invoke_handler(shell::Invoke invoke);

// The bodies of the two backend commands; each answers a text.
std::string create_kernel_command();
std::string update_env_vars_command(const std::string& env_name, const std::string& env_vars);

}  // namespace velmora_studio_lib
