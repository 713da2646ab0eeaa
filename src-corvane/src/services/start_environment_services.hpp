#pragma once
// Starting the recorded services of an environment: each service with a
// wheel and no live process gets a free port from 9000, is started through
// uv and has its pid and port recorded.

#include <optional>
#include <string>
#include <vector>

#include "corvane.pb.h"
#include "util/result.hpp"

namespace corvane::services {

inline constexpr uint16_t SERVICE_START_PORT = 9000;
inline constexpr char SERVICE_HOST[] = "127.0.0.1";

// Starts every recorded service of `env_name` that has a wheel file and no
// running process, in stored order, and lists where the started ones
// listen (host, port, wheel name). A recorded pid whose process is gone
// counts as not running. `env_vars` (a JSON object of texts) is laid over
// each service's environment; `pass_grpc_args` adds the backend's gRPC host
// and port to its command line. The first failure ends the loop with its
// text; services started before it stay running and recorded.
Result<std::vector<corvane::ServiceConnectionInformation>, std::string> start_environment_services(
    const std::string& env_name, const std::string& env_dir, const std::optional<std::string>& env_vars,
    bool pass_grpc_args);

}  // namespace corvane::services
