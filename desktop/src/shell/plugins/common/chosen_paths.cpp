#include "shell/plugins/common/chosen_paths.hpp"

#include <algorithm>

#include "shell/plugins/common/path_scope.hpp"

namespace velmora_studio_lib::shell::plugins::common {

void ChosenPaths::remember(const std::string& path) {
  auto resolved = resolve_path(path);
  if (!resolved) return;
  std::lock_guard lock(mutex_);
  if (std::find(paths_.begin(), paths_.end(), *resolved) == paths_.end()) paths_.push_back(std::move(*resolved));
}

std::vector<std::filesystem::path> ChosenPaths::all() const {
  std::lock_guard lock(mutex_);
  return paths_;
}

}  // namespace velmora_studio_lib::shell::plugins::common
