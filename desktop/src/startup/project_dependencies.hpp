#pragma once
// The requirements every project must declare, and reading a project's
// declared requirements from its pyproject.toml.

#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "env/create_env.hpp"
#include "util/result.hpp"

namespace velmora_studio_lib::startup {

// The backend's list for a new environment, in its order.
inline constexpr std::span<const std::string_view> DEFAULT_PROJECT_DEPENDENCIES =
    corvane::env::DEFAULT_DEPENDENCIES;

// The text before the first of "=", ">", "<", "~", "!", trimmed:
// "pyarrow>=19.0.0,<20.0.0" is "pyarrow".
std::string package_name(std::string_view spec);

// The package names of DEFAULT_PROJECT_DEPENDENCIES.
std::set<std::string> required_package_names();

// What a pyproject.toml declares: the package names of the string elements
// of [project].dependencies, and whether requirements can be added (a
// [project] table whose "dependencies" is an array or absent).
struct DeclaredDependencies {
  std::set<std::string> names;
  bool can_add = false;
};

// The parse error's text when the document is not TOML.
corvane::Result<DeclaredDependencies, std::string> read_dependency_names(std::string_view pyproject_text);

// Every requirement of DEFAULT_PROJECT_DEPENDENCIES whose name is required
// but not declared, sorted ascending by bytes.
std::vector<std::string> missing_dependency_specs(const std::set<std::string>& required,
                                                  const std::set<std::string>& declared);

}  // namespace velmora_studio_lib::startup
