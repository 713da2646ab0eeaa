#pragma once
// The library's root module: start-up entry points shared by the standalone
// backend and the desktop application's in-process start.

#include <cstdint>
#include <string>

namespace corvane::app {

// Replaces the five start-up settings at once. Paths are stored as passed.
// The first step of both the standalone backend's start and the desktop
// application's in-process one, so it also raises the process's soft
// descriptor limit to its hard limit.
void init_global_state(std::string app_data_path, std::string sidecar_path,
                       std::string resources_path, uint16_t grpc_port, std::string grpc_host);

}  // namespace corvane::app
