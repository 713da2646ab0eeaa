#pragma once
// The environment directories the migrations visit: the subdirectories of
// <app data>/uploads (projects) or <app data>/environments, in the order the
// directory listing gives them.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "util/result.hpp"

namespace velmora_studio_lib::startup {

struct Project {
  std::string id;  // the directory name, as UTF-8 (invalid bytes replaced)
  std::filesystem::path path;
};

// The subdirectories of `folder` (links followed; other entries skipped);
// none when `folder` does not exist. A folder or entry that cannot be read
// is the error's text.
corvane::Result<std::optional<std::vector<Project>>, std::string> list_projects(const std::filesystem::path& folder);

}  // namespace velmora_studio_lib::startup
