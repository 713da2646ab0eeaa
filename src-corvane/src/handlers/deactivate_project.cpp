#include "handlers/deactivate_project.hpp"

#include <cstdio>
#include <filesystem>

#include "metadata/store.hpp"
#include "utils/contained_path.hpp"
#include "utils/global_state.hpp"
#include "utils/io_error.hpp"
#include "utils/process.hpp"
#include "utils/tree_stop.hpp"

namespace corvane::handlers::deactivate_project {

namespace fs = std::filesystem;
namespace gs = corvane::utils::global_state;
namespace process = corvane::utils::process;

namespace {

corvane::DeactivateProjectResponse answer(bool success, std::optional<std::string> error = std::nullopt) {
  corvane::DeactivateProjectResponse response;
  response.set_success(success);
  if (error) response.set_error(std::move(*error));
  return response;
}

// Why `dir` may not be deleted as the project's directory, or none when it
// is a directory strictly inside <app data>/uploads.
std::optional<std::string> deletion_refused(const std::string& dir) {
  const std::string uploads = (fs::path(gs::get_app_data_path()) / "uploads").string();
  auto root = utils::contained_path::canonical(uploads);
  // The directory's parent is resolved, not the directory itself, so that a
  // link standing in its place is judged (and later removed) as the link.
  auto parent = utils::contained_path::canonical(fs::path(dir).parent_path().string());
  const std::string leaf = fs::path(dir).filename().string();
  if (!root.ok() || !parent.ok() || leaf.empty() || leaf == "." || leaf == ".." ||
      !utils::contained_path::is_within(*parent, *root)) {
    return "Refusing to delete " + dir + ": it is not a project directory under " + uploads;
  }
  return std::nullopt;
}

// Stops the project's preview server, if one runs, with its whole process
// tree: deactivation must not leave a preview serving a deleted directory.
// The preview handlers own the preview otherwise.
void stop_preview(const metadata::EnvDetails& details, std::chrono::milliseconds grace) {
  if (!details.services) return;
  for (const auto& service : *details.services) {
    if (service.service_type != metadata::ServiceType::Preview || !service.pid) continue;
    if (!process::signal(*service.pid, 0).ok()) continue;  // not a live process of ours
    utils::tree_stop::stop_tree(utils::tree_stop::process_tree(*service.pid), grace);
  }
}

}  // namespace

corvane::StatusOr<corvane::DeactivateProjectResponse> deactivate_project(
    const corvane::DeactivateProjectRequest& request, const Options& options) {
  const std::string& id = request.project_id();
  std::fprintf(stderr, "Deactivating project: %s\n", id.c_str());

  auto stored = metadata::read_env_data();
  if (!stored.ok()) return err(Status::internal(stored.error().to_string()));
  const auto recorded = stored->environments.find(id);
  if (recorded == stored->environments.end()) {
    std::fprintf(stderr, "Project %s not found in metadata, nothing to deactivate\n", id.c_str());
    return answer(true);
  }
  const metadata::EnvDetails& details = recorded->second;
  const std::string& dir = details.path;

  if (details.env_type != metadata::EnvType::Project) {
    return answer(false, "Refusing to deactivate " + id + ": it is not a project environment");
  }

  std::error_code ec;
  (void)fs::symlink_status(dir, ec);
  const bool found = !ec;
  if (!found) {
    std::fprintf(stderr, "Project directory %s does not exist, will remove from metadata\n", dir.c_str());
  } else if (auto refused = deletion_refused(dir)) {
    return answer(false, *refused);
  }

  stop_preview(details, options.preview_grace);

  if (auto removed = metadata::remove_env_data(id); !removed.ok()) {
    return err(Status::internal(removed.error().to_string()));
  }
  std::fprintf(stderr, "Project %s deactivated and removed from metadata\n", id.c_str());

  if (found) {
    fs::remove_all(dir, ec);  // a link in the directory's place goes itself, unfollowed
    if (ec) {
      const std::string error =
          "Failed to delete project directory " + dir + ": " + os_error_text(ec.value());
      std::fprintf(stderr, "Warning: %s\n", error.c_str());
      return answer(false, error);
    }
    std::fprintf(stderr, "Successfully deleted project directory: %s\n", dir.c_str());
  }
  return answer(true);
}

}  // namespace corvane::handlers::deactivate_project
