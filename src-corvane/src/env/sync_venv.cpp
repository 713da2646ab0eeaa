/*
 * Looks up the environment's recorded directory, runs `uv sync` there with the bundled resources
 * folder as extra find-links, and turns each failure into a single message string.
 */
#include "env/sync_venv.hpp"

#include <filesystem>

#include "env/env_paths.hpp"
#include "util/global_state.hpp"
#include "util/logging.hpp"
#include "util/text.hpp"
#include "uv/uv_commands.hpp"

namespace corvane::env {

namespace gs = corvane::util::global_state;

Result<void, std::string> sync_venv(const std::string& env_name) {
  auto path = env::get_env_path(env_name);
  // A failed metadata lookup and an environment with no recorded directory are told apart: the
  // first passes on the lookup's own error text.
  if (!path.ok()) return err(path.error().to_string());
  if (!*path) return err("Environment '" + env_name + "' not found in metadata");
  const std::string resources = (std::filesystem::path(gs::get_resources_path()) / "resources").string();

  auto run = uv::run_uv_with_ssl_retry(
      "sync", {"--directory", **path, "--find-links", resources}, env_name);
  if (!run.ok()) return err("Failed to sync environment '" + env_name + "': " + run.error().message());
  if (!run->status.success()) {
    // The exit code reads "Some(n)" when uv's status holds one, "None" otherwise; an exit of 2
    // gives "exit code: Some(2)".
    const std::string code = run->status.code ? "Some(" + std::to_string(*run->status.code) + ")" : "None";
    return err("Failed to sync environment '" + env_name + "', exit code: " + code +
               ", stderr: " + text::from_utf8_lossy(run->stderr_bytes));
  }
  CORVANE_INFO(SYNC_VENV_LOG_TARGET, "Successfully synced environment: ", env_name);
  return {};
}

}  // namespace corvane::env
