#include "app/startup.hpp"

#include <unistd.h>

#include <filesystem>
#include <iostream>

#include "db/db.hpp"
#include "app/lib.hpp"
#include "app/private_data.hpp"
#include "metadata/startup.hpp"
#include "http/router.hpp"
#include "http/routes.hpp"
#include "http/server.hpp"
#include "grpc/server.hpp"
#include "app/serving.hpp"
#include "env/create_env.hpp"
#include "util/logging.hpp"

namespace corvane::app {
namespace {

int create(const std::string& name) {
  StatusOr<env::CreatedEnv> created = env::create_env(name, metadata::EnvType::Internal);
  if (created) {
    std::cerr << CREATE_SUCCEEDED << "\n";
    return EXIT_OK;
  }
  std::cerr << CREATE_FAILED << created.error().to_string() << "\n";
  return EXIT_FAILURE_STATUS;
}

int start(std::ostream& err, uint16_t http_port, const grpc_server::GrpcStartOptions& grpc) {
  std::optional<uint32_t> parent = detect_parent_pid(err);
  auto pools = prepare_databases(err);
  if (!pools) return EXIT_FAILURE_STATUS;
  // Both servers run until the first fails; the survivor ends with the process.
  const bool served = app::serve_with(
      [parent, grpc] { return grpc_server::start_grpc_server(parent, grpc); },
      [pools = *pools, http_port] { return http_server::start_http_server(pools, http_port); }, err);
  return served ? EXIT_OK : EXIT_FAILURE_STATUS;
}

}  // namespace

std::string configuration_block(const StartupConfig& config, std::string_view working_directory) {
  std::string block;
  block += "=== Corvane configuration ===\n";
  block += "App Data Path: " + config.app_data_path + "\n";
  block += "Sidecar Path: " + config.sidecar_path + "\n";
  block += "Resources Path: " + config.resources_path + "\n";
  block += "gRPC Host: " + config.grpc_host + "\n";
  block += "gRPC Port: " + std::to_string(config.grpc_port) + "\n";
  block += "HTTP Port: " + std::to_string(config.http_port) + "\n";
  block += "Current Working Directory: " + std::string(working_directory) + "\n";
  block += "========================\n";
  return block;
}

std::optional<uint32_t> detect_parent_pid(std::ostream& err) {
  const pid_t parent = getppid();
  if (parent > 1) {
    err << "Detected parent process PID: " << parent << "\n"
        << "Will monitor parent and shutdown if it terminates\n";
    return static_cast<uint32_t>(parent);
  }
  err << "No parent process detected or running as orphan (parent PID 1)\n"
      << "Running in standalone mode without parent monitoring\n";
  return std::nullopt;
}

Result<std::shared_ptr<db::DbPools>, std::string> prepare_databases(std::ostream& err) {
  CORVANE_INFO(STARTUP_LOG_TARGET, "Initializing database...");
  if (auto migrated = db::init_global_database(); !migrated) {
    const std::string text = "Failed to run global migrations: " + migrated.error().display();
    CORVANE_ERROR(STARTUP_LOG_TARGET, text);
    err << text << "\n";
    return corvane::err(text);
  }
  CORVANE_INFO(STARTUP_LOG_TARGET, "Global database migrations completed");
  if (auto projects = db::migrate_all_project_databases(); !projects) {
    CORVANE_ERROR(STARTUP_LOG_TARGET, "Failed to migrate project databases: ", projects.error().display());
  }
  CORVANE_INFO(STARTUP_LOG_TARGET, "Project database migrations completed");
  auto pools = db::create_global_pool();
  if (!pools) {
    const std::string text = "Failed to create database pools: " + pools.error().display();
    CORVANE_ERROR(STARTUP_LOG_TARGET, text);
    err << "❌ " << text << "\n";
    return corvane::err(text);
  }
  CORVANE_INFO(STARTUP_LOG_TARGET, "Database initialized successfully");
  return std::make_shared<db::DbPools>(std::move(pools).value());
}

int run_corvane(const std::vector<std::string>& args) { return run_corvane(args, grpc_server::GrpcStartOptions{}); }

int run_corvane(const std::vector<std::string>& args, const grpc_server::GrpcStartOptions& grpc) {
  auto parsed = parse_cli(args, std::cout, std::cerr);
  if (!parsed) return parsed.error();
  auto config = resolve_config(*parsed);
  if (!config) {
    std::cerr << config.error() << "\n";
    return EXIT_FAILURE_STATUS;
  }
  init_global_state(config->app_data_path, config->sidecar_path, config->resources_path, config->grpc_port,
                    config->grpc_host);

  std::error_code cwd_error;
  const std::filesystem::path cwd = std::filesystem::current_path(cwd_error);
  if (cwd_error) {
    std::cerr << "Failed to determine the current working directory: " << cwd_error.message() << "\n";
    return EXIT_FAILURE_STATUS;
  }
  std::cerr << configuration_block(*config, cwd.string()) << std::flush;

  make_backend_data_private(config->app_data_path,
                            parsed->app_data_path ? AppDataFolder::Named : AppDataFolder::WorkingDirectory);
  auto reset = metadata::reset_services_after_restart(config->app_data_path);
  if (!reset) {
    std::cerr << METADATA_FAILED << reset.error().to_string() << "\n";
  } else if (*reset && std::holds_alternative<StartCommand>(parsed->command)) {
    // A second backend on the same app data would start the services of
    // the first once more.
    std::cerr << metadata::in_use_message(config->app_data_path, **reset) << "\n";
    return EXIT_FAILURE_STATUS;
  }

  if (const auto* command = std::get_if<CreateCommand>(&parsed->command)) return create(command->name);
  return start(std::cerr, config->http_port, grpc);
}

}  // namespace corvane::app
