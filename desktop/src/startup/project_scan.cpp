/*
 * Lists a folder's subdirectories as projects and clears abandoned temporary files from each
 * listed project's folder. The listing is what feeds the cleanup.
 */
#include "startup/project_scan.hpp"

#include <system_error>

#include "fs/temporary_files.hpp"
#include "util/text.hpp"

namespace velmora_studio_lib::startup {

namespace fs = std::filesystem;

corvane::Result<std::optional<std::vector<Project>>, std::string> list_projects(const fs::path& folder) {
  std::error_code error;
  (void)fs::status(folder, error);
  if (error) return std::optional<std::vector<Project>>();
  fs::directory_iterator entries(folder, error);
  if (error) return corvane::err(error.message());
  std::vector<Project> projects;
  // Iteration errors arrive through increment's error_code. They are checked at the top of each
  // pass and once more after the loop. An entry whose kind cannot be read counts as not a
  // directory and is skipped.
  for (const fs::directory_iterator end; entries != end; entries.increment(error)) {
    if (error) return corvane::err(error.message());
    const fs::directory_entry& entry = *entries;
    std::error_code kind_error;
    if (!entry.is_directory(kind_error)) continue;
    const fs::path name = entry.path().filename();
    if (name.empty()) continue;
    projects.push_back(Project{corvane::text::from_utf8_lossy(name.string()), entry.path()});
  }
  if (error) return corvane::err(error.message());
  return std::optional<std::vector<Project>>(std::move(projects));
}

void remove_abandoned_temporaries(const std::vector<Project>& projects) {
  for (const auto& project : projects) corvane::files::remove_abandoned_temporaries(project.path.string());
}

}  // namespace velmora_studio_lib::startup
