#pragma once
// The start-up steps whose labels the front end receives as the payload of
// `backend:step-complete`. The number of a step is its position.

#include <cstdint>
#include <string_view>

#include "shell/shell.hpp"

namespace velmora_studio_lib::startup {

enum class StartupStep : uint8_t {
  CheckingForUpdates = 0,
  DownloadingUpdate,
  UpdateInstalled,
  StartingEnvironmentManager,
  InitializingServices,
  EnsuringPythonRuntime,
  ExtractingPythonRuntime,
  PythonRuntimeReady,
  PythonInstallFailed,
  FreshInstall,
  UpgradeStartup,
  SubsequentStartup,
  PreflightChecksFailed,
  RunningSystemChecks,
  CheckingNetworkConnectivity,
  NetworkConnectivityCheckPassed,
  NetworkConnectivityCheckFailed,
  CheckingDiskSpace,
  DiskSpaceCheckPassed,
  DiskSpaceCheckFailed,
  CheckingOsCompatibility,
  OsCompatibilityCheckPassed,
  OsCompatibilityCheckFailed,
  CheckingPythonBinary,
  PythonBinaryCheckPassed,
  PythonBinaryCheckFailed,
  CheckingUvBinary,
  UvBinaryCheckPassed,
  UvBinaryCheckFailed,
  CheckingOpensslSupport,
  OpensslSupportCheckPassed,
  OpensslSupportCheckFailed,
  SystemChecksComplete,
  SystemChecksFailed,
  InstallingDependencies,
  DownloadingDependencies,
  StartingBackend,
  StartingBackendServer,
  RunningDatabaseMigrations,
  MigrationsComplete,
  ConnectingToServices,
  FinalizingStartup,
  BackendReady,
};

inline constexpr std::size_t kStartupStepCount = 43;

// The label exactly as the front end knows it.
std::string_view label(StartupStep step);

// `backend:step-complete` with the step's label; false when not sent
// because the start-up has failed.
bool emit_step(shell::AppHandle& app, StartupStep step);

// `backend:step-complete` with "<label>: <detail>"; false when not sent
// because the start-up has failed.
bool emit_step_failure(shell::AppHandle& app, StartupStep step, std::string_view detail);

}  // namespace velmora_studio_lib::startup
