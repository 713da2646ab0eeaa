#pragma once
// The command line of the standalone backend: `corvane [OPTIONS] create <NAME>`
// or `corvane [OPTIONS] start`, the six options global (valid before or after
// the subcommand), and the resolution of the parsed values into the start-up
// configuration.

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "util/result.hpp"

namespace corvane::app {

inline constexpr std::string_view CLI_NAME = "corvane";
inline constexpr std::string_view CLI_VERSION = "0.1.0";
inline constexpr uint16_t DEFAULT_GRPC_PORT = 50051;
inline constexpr std::string_view DEFAULT_GRPC_HOST = "127.0.0.1";
inline constexpr uint16_t DEFAULT_HTTP_PORT = 8080;

// Exit statuses of the run.
inline constexpr int EXIT_OK = 0;
inline constexpr int EXIT_FAILURE_STATUS = 1;
inline constexpr int EXIT_USAGE = 2;

struct CreateCommand {
  std::string name;
};
struct StartCommand {};
using Commands = std::variant<CreateCommand, StartCommand>;

// The parsed command line.
struct Cli {
  std::optional<std::string> app_data_path;
  std::optional<std::string> sidecar_path;
  std::optional<std::string> resources_path;
  uint16_t grpc_port = DEFAULT_GRPC_PORT;
  std::string grpc_host{DEFAULT_GRPC_HOST};
  uint16_t http_port = DEFAULT_HTTP_PORT;
  Commands command;
};

// What the start-up uses: every path resolved (an absent one is the working directory).
struct StartupConfig {
  std::string app_data_path;
  std::string sidecar_path;
  std::string resources_path;
  std::string grpc_host;
  uint16_t grpc_port = DEFAULT_GRPC_PORT;
  uint16_t http_port = DEFAULT_HTTP_PORT;
};

// Parses `args` (without the program name). Help goes to `out`, usage errors
// to `err`; a run that ends in the parser yields its exit status as the
// error: 0 after help or a version line, 2 after a usage error.
Result<Cli, int> parse_cli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// Every path absolute: an absent one is the working directory, a relative
// one is taken against it. Fails with a text for stderr when a path option
// is not valid UTF-8, or when the working directory is needed and cannot be
// determined or is not valid UTF-8.
Result<StartupConfig, std::string> resolve_config(const Cli& cli);

// `path` when absolute and without "..", else `working_directory` (for a
// relative one) joined with it; its "." parts and repeated slashes are
// dropped. The part up to its last ".." is
// resolved by the system (links followed, as an open would) when it exists,
// so that the result does not go through the folder a ".." leaves; a part
// that does not exist is kept as written.
std::string absolute_against(const std::string& working_directory, const std::string& path);

}  // namespace corvane::app
