/*
 * Splits the request's dependencies text into trimmed non-blank lines and writes them as the
 * [project].dependencies array of the environment's pyproject.toml. The synced variant then runs
 * env::sync_venv, whose failure becomes the answer's error field, while reading or writing the
 * file fails as an Internal status.
 */
#include "handlers/update_dependencies.hpp"


#include "env/env_paths.hpp"
#include "env/sync_venv.hpp"
#include "util/trim.hpp"
#include "util/text.hpp"
#include "util/stderr_line.hpp"

namespace corvane::handlers::update_dependencies {

std::vector<std::string> requirement_lines(std::string_view text) {
  std::vector<std::string> lines;
  size_t pos = 0;
  // Looping while pos <= size also reads a last line without a newline: "a\nb" yields "a" then
  // "b", and pos ends at 4. Empty text gives one empty piece, which is dropped, so the result is
  // empty.
  while (pos <= text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = corvane::text::trim_unicode(text.substr(pos, end - pos));
    if (!line.empty()) lines.emplace_back(line);
    pos = end + 1;
  }
  return lines;
}

corvane::StatusOr<corvane::UpdateDependenciesResponse> update_dependencies_no_sync(
    const corvane::UpdateDependenciesArg& request) {
  const std::string& name = request.env_name();
  util::stderr_line(std::string("updating dependencies for: ") + name + " (no sync)");
  auto document = env::read_pyproject(name);
  if (!document.ok()) {
    const std::string debug = document.error().debug_text();
    util::stderr_line(std::string("Error reading pyproject.toml: ") + debug);
    return err(Status::internal("Failed to read pyproject.toml: " + debug));
  }
  const auto lines = requirement_lines(request.dependencies());
  toml::table* project = (*document)["project"].as_table();
  if (!project) {
    return err(Status::internal("Failed to find [project] section in pyproject.toml for environment '" +
                                text::clip(name) + "'"));
  }
  toml::array deps;
  for (const auto& line : lines) deps.push_back(line);
  // insert_or_assign replaces the whole dependencies array and leaves the other keys of [project]
  // alone; a request with no non-blank lines writes an empty array.
  project->insert_or_assign("dependencies", std::move(deps));
  if (auto written = env::write_pyproject(name, *document); !written.ok()) {
    return err(Status::internal("Failed to update pyproject.toml: " + written.error()));
  }
  util::stderr_line("Successfully updated pyproject.toml (no sync)");
  return corvane::UpdateDependenciesResponse{};
}

corvane::StatusOr<corvane::UpdateDependenciesResponse> update_dependencies(
    const corvane::UpdateDependenciesArg& request) {
  auto updated = update_dependencies_no_sync(request);
  // A failed edit returns at once, and no sync is run.
  if (!updated.ok()) return updated;
  corvane::UpdateDependenciesResponse answer;
  if (auto synced = env::sync_venv(request.env_name()); !synced.ok()) {
    answer.set_error(synced.error());
    return answer;
  }
  util::stderr_line("Successfully synced the environment after updating dependencies.");
  return answer;
}

}  // namespace corvane::handlers::update_dependencies
