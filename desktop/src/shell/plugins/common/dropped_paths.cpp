#include "shell/plugins/common/dropped_paths.hpp"

#include <algorithm>

#include "shell/plugins/common/path_scope.hpp"

namespace velmora_studio_lib::shell::plugins::common {

DroppedPaths::DroppedPaths(std::chrono::milliseconds reach) : reach_(reach) {}

void DroppedPaths::dropped(const std::vector<std::string>& paths, Clock::time_point now) {
  std::vector<Drop> added;
  for (const auto& path : paths) {
    if (added.size() == kKeptPerDrop) break;
    if (auto resolved = resolve_path(path)) added.push_back(Drop{std::move(*resolved), now});
  }
  std::lock_guard lock(mutex_);
  std::erase_if(drops_, [&](const Drop& drop) { return now - drop.at > reach_; });
  drops_.insert(drops_.end(), std::make_move_iterator(added.begin()), std::make_move_iterator(added.end()));
}

bool DroppedPaths::readable(const std::filesystem::path& resolved, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  return std::any_of(drops_.begin(), drops_.end(), [&](const Drop& drop) {
    return drop.resolved == resolved && now - drop.at <= reach_ && now >= drop.at;
  });
}

}  // namespace velmora_studio_lib::shell::plugins::common
