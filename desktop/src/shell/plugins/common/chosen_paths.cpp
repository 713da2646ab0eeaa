#include "shell/plugins/common/chosen_paths.hpp"

#include <algorithm>

#include "shell/plugins/common/path_scope.hpp"

namespace velmora_studio_lib::shell::plugins::common {

void ChosenPaths::remember(const std::string& path) {
  auto resolved = resolve_path(path);
  if (!resolved) return;
  std::lock_guard lock(mutex_);
  paths_.push_back(std::move(*resolved));
}

bool ChosenPaths::take(const std::filesystem::path& resolved) {
  std::lock_guard lock(mutex_);
  const auto found = std::find(paths_.begin(), paths_.end(), resolved);
  if (found == paths_.end()) return false;
  paths_.erase(found);
  return true;
}

}  // namespace velmora_studio_lib::shell::plugins::common
