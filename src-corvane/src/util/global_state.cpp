/*
 * Defines the process-wide setting cells and their getters and setters. Each cell is a Guarded
 * value created on first access and never freed. Values are copied in and out under that cell's
 * own lock.
 */
#include "util/global_state.hpp"

#include "util/path_join.hpp"

namespace corvane::util::global_state {

// Leaked on purpose: detached reader threads may read a cell during exit.
#define CORVANE_DEFINE_CELL(type, name)      \
  Guarded<type>& name() {                       \
    static auto* const cell = new Guarded<type>; \
    return *cell;                            \
  }

// The function-local static makes the first access thread-safe, and the heap cell has no
// destructor that could run at exit.
CORVANE_DEFINE_CELL(std::string, APP_DATA_PATH)
CORVANE_DEFINE_CELL(std::string, SIDECAR_PATH)
CORVANE_DEFINE_CELL(std::string, RESOURCES_PATH)
CORVANE_DEFINE_CELL(uint16_t, GRPC_PORT)
CORVANE_DEFINE_CELL(std::string, GRPC_HOST)
CORVANE_DEFINE_CELL(std::string, PYTHON_BINARY_PATH)

#undef CORVANE_DEFINE_CELL

std::string get_app_data_path() { return APP_DATA_PATH().get(); }
std::string get_sidecar_path() { return SIDECAR_PATH().get(); }
std::string get_resources_path() { return RESOURCES_PATH().get(); }
std::string get_grpc_host() { return GRPC_HOST().get(); }
uint16_t get_grpc_port() { return GRPC_PORT().get(); }
std::string get_python_binary_path() { return PYTHON_BINARY_PATH().get(); }

std::string get_uv_path() {
  return join_path(get_sidecar_path(), "uv");
}

// Only these two cells have setters here. The others are written through their accessor functions.
void set_python_binary_path(std::string path) { PYTHON_BINARY_PATH().set(std::move(path)); }
void set_grpc_port(uint16_t port) { GRPC_PORT().set(port); }

}  // namespace corvane::util::global_state
