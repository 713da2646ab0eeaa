#include "app/lib.hpp"

#include <mutex>

#include "util/descriptor_limit.hpp"
#include "util/global_state.hpp"

namespace corvane::app {

void init_global_state(std::string app_data_path, std::string sidecar_path,
                       std::string resources_path, uint16_t grpc_port, std::string grpc_host) {
  // Before either server starts: each sizes its connection cap from the
  // limit, and a connection beyond what a session's default allows (often
  // 1024 descriptors) should find one.
  util::raise_descriptor_limit();
  namespace gs = util::global_state;
  // Always this order; no other code holds two of these locks at once.
  std::scoped_lock lock(gs::APP_DATA_PATH().mutex());
  std::lock_guard l2(gs::SIDECAR_PATH().mutex());
  std::lock_guard l3(gs::RESOURCES_PATH().mutex());
  std::lock_guard l4(gs::GRPC_PORT().mutex());
  std::lock_guard l5(gs::GRPC_HOST().mutex());
  gs::APP_DATA_PATH().value_locked() = std::move(app_data_path);
  gs::SIDECAR_PATH().value_locked() = std::move(sidecar_path);
  gs::RESOURCES_PATH().value_locked() = std::move(resources_path);
  gs::GRPC_PORT().value_locked() = grpc_port;
  gs::GRPC_HOST().value_locked() = std::move(grpc_host);
}

}  // namespace corvane::app
