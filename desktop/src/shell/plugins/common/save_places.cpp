#include "shell/plugins/common/save_places.hpp"

#include <algorithm>

#include "util/contained_path.hpp"

namespace velmora_studio_lib::shell::plugins::common {
namespace {

namespace fs = std::filesystem;
using corvane::util::contained_path::is_within;

fs::path resolved_folder(const std::string& folder) {
  if (folder.empty()) return {};
  std::error_code ec;
  fs::path resolved = fs::weakly_canonical(folder, ec);
  return ec ? fs::path(folder).lexically_normal() : resolved;
}

}  // namespace

SavePlaces::SavePlaces(const std::string& home, const std::string& config_home, const std::string& data_home)
    : home_(resolved_folder(home)) {
  for (const auto* folder : {&config_home, &data_home}) {
    if (fs::path tree = resolved_folder(*folder); !tree.empty()) trees_.push_back(std::move(tree));
  }
}

bool SavePlaces::refuses(const fs::path& resolved) const {
  const std::string path = resolved.string();
  if (std::any_of(trees_.begin(), trees_.end(), [&](const fs::path& tree) { return is_within(path, tree.string()); })) {
    return true;
  }
  if (home_.empty() || resolved == home_ || !is_within(path, home_.string())) return false;
  const fs::path below = resolved.lexically_relative(home_);
  return std::any_of(below.begin(), below.end(), [](const fs::path& part) { return part.string().starts_with('.'); });
}

}  // namespace velmora_studio_lib::shell::plugins::common
