#pragma once
// Starting an environment's service (a long-running Python server) through
// `uv run` with its wheel from the resources directory, and learning the
// server's own pid from the "Started server process [<pid>]" line it prints:
// uv runs the server as a child of its own, so uv's pid is not the one to
// record.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "process/process.hpp"
#include "util/result.hpp"

namespace corvane::services {

// Texts other parts match on (the start-up step watcher reads the two line
// prefixes).
inline constexpr std::string_view kUvStderrPrefix = "[UV STDERR] ";
inline constexpr std::string_view kUvStdoutPrefix = "[UV STDOUT] ";
inline constexpr std::string_view kStartedServerProcess = "Started server process";
inline constexpr std::string_view kPidFallbackWarning =
    "WARNING: Did not find server process PID within timeout. Using uv process ID as fallback. Server may not be "
    "managed correctly.";

// What a successful start gives: the wheel name, the host and port passed
// in, and the server's pid (uv's own when the server never announced itself).
struct RunningService {
  std::string name;
  std::string host;
  uint32_t pid = 0;
  uint16_t port = 0;
};

// The pid the stderr reader found, shared with the waiting start; `ended`
// once the reader has reached the end of the stream.
struct PidSlot {
  std::mutex mutex;
  std::optional<uint32_t> pid;
  bool ended = false;
};

struct ServiceStartOptions {
  // How long a live but silent service is waited for before uv's own pid is
  // used in place of the server's.
  std::chrono::milliseconds pid_wait_limit{30000};
  std::chrono::milliseconds poll_interval{250};
  // After uv has exited: how long its output may still take to arrive.
  std::chrono::milliseconds exit_grace{1000};
  // The `uv run` command to start from; empty: build_uv_run_command.
  std::function<process::Command()> base_command;
};

// Starts the service and waits for its server's pid. Arguments: the
// environment directory, the wheel name, the request's environment variables
// (a JSON object of texts; empty or unparsable means none), host and port,
// whether to pass the backend's gRPC host and port, and the service command
// ("server"). Errors: no wheel ("Could not find wheel file for <name> in
// resources"), the system's text when the process cannot start, or the
// child's exit before it announced its server process.
Result<RunningService, std::string> start_service(const std::string& env_dir, const std::string& wheel_name,
                                                  const std::string& env_vars, const std::string& host, uint16_t port,
                                                  bool grpc_args, const std::string& service_command,
                                                  const ServiceStartOptions& options = {});

// The wheel "<name>-*.whl" in `dir`. Of several, the highest version in the
// file name wins (ties: the first by name), and the choice is logged. None
// when the directory cannot be listed or holds no such wheel, or for an
// empty name.
std::optional<std::filesystem::path> find_wheel(const std::filesystem::path& dir, std::string_view wheel_name);

// The pid of a "Started server process [<pid>]" line: the text between the
// line's first "[" and first "]"; none for any other line.
std::optional<uint32_t> server_pid_from_line(std::string_view line);

// The two reader threads' bodies: each logs every line of its stream at
// debug ("[UV STDERR] <line>", "[UV STDOUT] <line>"; lines that are not
// UTF-8 are passed over); the stderr one also stores the announced pid.
void watch_service_stderr(process::UniqueFd pipe, std::shared_ptr<PidSlot> slot);
void forward_service_stdout(process::UniqueFd pipe);

}  // namespace corvane::services
