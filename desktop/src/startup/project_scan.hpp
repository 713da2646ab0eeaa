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

// Removes from each project's folder the temporary files that writers of
// its files left when they were killed half-way (an earlier start, the
// backend), never those of a writer still at work.
void remove_abandoned_temporaries(const std::vector<Project>& projects);

}  // namespace velmora_studio_lib::startup
