#pragma once
// The command that runs a project's preview server, and how it is shown in
// progress lines.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "metadata/records.hpp"
#include "process/process.hpp"

namespace corvane::preview {

inline constexpr char DEFAULT_BACKEND_URL[] = "http://127.0.0.1:9000";
inline constexpr char PREVIEW_HOST[] = "localhost";
inline constexpr char PREVIEW_DEBUG[] = "True";
inline constexpr char PREVIEW_ENTRY[] = "app.py";

// Where the preview reaches the application's Python service.
struct BackendService {
  std::string env_name;
  uint16_t port = 0;
};

// The first Server service with a port of the first Internal environment in
// `data` (only that environment is looked at); none when there is none.
std::optional<BackendService> find_backend_service(const metadata::EnvData& data);
// "http://127.0.0.1:<port>" for a service, else DEFAULT_BACKEND_URL.
std::string backend_url(const std::optional<BackendService>& service);

// PORT, HOST, TESSAL_DEBUG, PROJECT_ID and VELMORA_STUDIO_BACKEND_URL, in
// that order.
std::vector<std::pair<std::string, std::string>> preview_env_vars(uint16_t port, const std::string& project_id,
                                                                  const std::string& backend_url);

// `base` (the uv run command) extended to run <env_dir>/app.py in env_dir
// with the preview's variables, output piped to the backend, stdin inherited.
process::Command build_preview_command(process::Command base, const std::string& env_dir,
                                              uint16_t port, const std::string& project_id,
                                              const std::string& backend_url);

// The command for progress lines: working directory, program and arguments,
// and the names of the variables it sets or removes, never their values
// (they may hold proxy or package-index credentials).
std::string describe_command(const process::Command& command);

}  // namespace corvane::preview
