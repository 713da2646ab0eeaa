#include "handlers/deactivate_project.hpp"

#include <filesystem>

#include "metadata/store.hpp"
#include "preview/preview_stop.hpp"
#include "util/contained_path.hpp"
#include "util/global_state.hpp"
#include "util/io_error.hpp"
#include "util/stderr_line.hpp"

namespace corvane::handlers::deactivate_project {

namespace fs = std::filesystem;
namespace gs = corvane::util::global_state;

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
  auto root = util::contained_path::canonical(uploads);
  // The directory's parent is resolved, not the directory itself, so that a
  // link standing in its place is judged (and later removed) as the link.
  auto parent = util::contained_path::canonical(fs::path(dir).parent_path().string());
  const std::string leaf = fs::path(dir).filename().string();
  if (!root.ok() || !parent.ok() || leaf.empty() || leaf == "." || leaf == ".." ||
      !util::contained_path::is_within(*parent, *root)) {
    return "Refusing to delete " + dir + ": it is not a project directory under " + uploads;
  }
  return std::nullopt;
}

}  // namespace

corvane::StatusOr<corvane::DeactivateProjectResponse> deactivate_project(
    const corvane::DeactivateProjectRequest& request, const Options& options) {
  const std::string& id = request.project_id();
  util::stderr_line(std::string("Deactivating project: ") + id);

  auto stored = metadata::read_env_data();
  if (!stored.ok()) return err(Status::internal(stored.error().to_string()));
  const auto recorded = stored->environments.find(id);
  if (recorded == stored->environments.end()) {
    util::stderr_line(std::string("Project ") + id + " not found in metadata, nothing to deactivate");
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
    util::stderr_line(std::string("Project directory ") + dir + " does not exist, will remove from metadata");
  } else if (auto refused = deletion_refused(dir)) {
    return answer(false, *refused);
  }

  // Deactivation must not leave a preview serving a deleted directory.
  if (auto stopped = preview::stop_project_preview(id, options.preview_grace);
      !stopped.ok() && stopped.error().code() != StatusCode::NotFound) {
    return err(std::move(stopped).error());
  }

  if (auto removed = metadata::remove_env_data(id); !removed.ok()) {
    return err(Status::internal(removed.error().to_string()));
  }
  util::stderr_line(std::string("Project ") + id + " deactivated and removed from metadata");

  if (found) {
    fs::remove_all(dir, ec);  // a link in the directory's place goes itself, unfollowed
    if (ec) {
      const std::string error =
          "Failed to delete project directory " + dir + ": " + os_error_text(ec.value());
      util::stderr_line(std::string("Warning: ") + error);
      return answer(false, error);
    }
    util::stderr_line(std::string("Successfully deleted project directory: ") + dir);
  }
  return answer(true);
}

}  // namespace corvane::handlers::deactivate_project
