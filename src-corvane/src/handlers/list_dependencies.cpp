/*
 * Reads an environment's pyproject.toml and answers its [project].dependencies strings as one
 * text.
 */
#include "handlers/list_dependencies.hpp"


#include "env/env_paths.hpp"
#include "util/stderr_line.hpp"

namespace corvane::handlers::list_dependencies {

corvane::StatusOr<corvane::ListDependenciesResponse> list_dependencies(
    const corvane::ListDependenciesArg& request) {
  // The status line goes to stderr before the file is read.
  util::stderr_line(std::string("fetching dependencies for: ") + request.env_name());
  auto document = env::read_pyproject(request.env_name());
  if (!document.ok()) {
    const std::string debug = document.error().debug_text();
    util::stderr_line(std::string("Error reading pyproject.toml: ") + debug);
    return err(Status::internal("Failed to read pyproject.toml: " + debug));
  }
  std::string joined;
  // as_array() is null when the table or key is missing or is not an array, which leaves `joined`
  // empty.
  if (const toml::array* deps = (*document)["project"]["dependencies"].as_array()) {
    bool first = true;
    for (const auto& item : *deps) {
      const auto* text = item.as_string();
      // A non-string entry is skipped and adds no separator.
      if (!text) continue;
      // The separator comes before each entry after the first, so ["a", "b"] gives "a\nb" with no
      // trailing line feed.
      if (!first) joined += '\n';
      joined += text->get();
      first = false;
    }
  }
  corvane::ListDependenciesResponse answer;
  answer.set_dependencies(std::move(joined));
  return answer;
}

}  // namespace corvane::handlers::list_dependencies
