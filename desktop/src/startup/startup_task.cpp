#include "startup/startup_task.hpp"

#include "utils/logging.hpp"

namespace velmora_studio_lib::startup {

void spawn_startup_task(std::shared_ptr<shell::AppHandle> app) {
  (void)app;
  CORVANE_WARN("velmora_studio_lib::startup", "The start-up task is not part of this build yet");
}

}  // namespace velmora_studio_lib::startup
