#include "handlers/list_dependencies.hpp"

#include <cstdio>

#include "env/env_paths.hpp"

namespace corvane::handlers::list_dependencies {

corvane::StatusOr<corvane::ListDependenciesResponse> list_dependencies(
    const corvane::ListDependenciesArg& request) {
  std::fprintf(stderr, "fetching dependencies for: %s\n", request.env_name().c_str());
  auto document = env::read_pyproject(request.env_name());
  if (!document.ok()) {
    const std::string debug = document.error().debug_text();
    std::fprintf(stderr, "Error reading pyproject.toml: %s\n", debug.c_str());
    return err(Status::internal("Failed to read pyproject.toml: " + debug));
  }
  std::string joined;
  if (const toml::array* deps = (*document)["project"]["dependencies"].as_array()) {
    bool first = true;
    for (const auto& item : *deps) {
      const auto* text = item.as_string();
      if (!text) continue;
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
