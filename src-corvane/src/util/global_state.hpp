#pragma once
// The backend's process-wide settings: each value a separate cell behind its
// own lock, read through getters that hand out copies. Start-up fills the
// first five through corvane::app::init_global_state (lib.hpp); the Python-runtime
// handler fills the Python path.

#include <cstdint>
#include <string>

#include "util/guarded.hpp"

namespace corvane::util::global_state {

std::string get_app_data_path();
std::string get_sidecar_path();
std::string get_resources_path();
std::string get_grpc_host();
uint16_t get_grpc_port();
std::string get_python_binary_path();

// The `uv` executable beside the sidecar path: "uv" when that path is empty,
// otherwise the path joined with "uv" without doubling a trailing "/".
std::string get_uv_path();

void set_python_binary_path(std::string path);
// Replaces the gRPC port alone, used when the server had to pick a free one.
void set_grpc_port(uint16_t port);

Guarded<std::string>& APP_DATA_PATH();
Guarded<std::string>& SIDECAR_PATH();
Guarded<std::string>& RESOURCES_PATH();
Guarded<uint16_t>& GRPC_PORT();
Guarded<std::string>& GRPC_HOST();
Guarded<std::string>& PYTHON_BINARY_PATH();

}  // namespace corvane::util::global_state
