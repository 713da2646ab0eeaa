#pragma once
// The life of one `corvane` run: command line, settings, configuration block,
// metadata step, then `create` or, for `start`, parent detection, database
// preparation and serving.

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/cli.hpp"
#include "util/result.hpp"

namespace corvane::db {
struct DbPools;
}
namespace corvane::grpc_server {
struct GrpcStartOptions;
}

namespace corvane::app {

inline constexpr char STARTUP_LOG_TARGET[] = "corvane";
inline constexpr std::string_view CREATE_SUCCEEDED = "Environment created successfully.";
inline constexpr std::string_view CREATE_FAILED = "Failed to create environment: ";
inline constexpr std::string_view METADATA_FAILED = "Failed to initialize metadata file: ";

// The whole run of the standalone backend; the result is the exit status:
// 0 for help, version and a run that ends normally, 2 for a usage error, 1
// when the start-up or the creation fails (the failure is printed on stderr:
// the standalone backend keeps no log).
int run_corvane(const std::vector<std::string>& args);
// The same with the gRPC server started under `grpc` in place of its defaults.
int run_corvane(const std::vector<std::string>& args, const grpc_server::GrpcStartOptions& grpc);

// The nine lines printed on stderr before anything else happens.
std::string configuration_block(const StartupConfig& config, std::string_view working_directory);

// The id of the process that started this one, none when it is PID 1 (an
// orphan or a service manager's child). Prints which on `err`.
std::optional<uint32_t> detect_parent_pid(std::ostream& err);

// The databases brought to the current schema and the global pool; the error
// is the text printed on stderr.
Result<std::shared_ptr<db::DbPools>, std::string> prepare_databases(std::ostream& err);

}  // namespace corvane::app
