#include "shell/plugins/common/chosen_paths.hpp"

#include <algorithm>

#include "shell/plugins/common/path_scope.hpp"

namespace velmora_studio_lib::shell::plugins::common {

void ChosenPaths::remember(const std::string& path, std::vector<std::string> extensions) {
  auto resolved = resolve_path(path);
  if (!resolved) return;
  std::lock_guard lock(mutex_);
  choices_.push_back(Choice{std::move(*resolved), std::move(extensions)});
}

std::optional<std::vector<std::string>> ChosenPaths::take(const std::filesystem::path& resolved) {
  std::lock_guard lock(mutex_);
  const auto found =
      std::find_if(choices_.begin(), choices_.end(), [&](const Choice& choice) { return choice.resolved == resolved; });
  if (found == choices_.end()) return std::nullopt;
  auto extensions = std::move(found->extensions);
  choices_.erase(found);
  return extensions;
}

}  // namespace velmora_studio_lib::shell::plugins::common
