/*
 * Derives package names from requirement strings and compares the default dependency list with
 * what a pyproject.toml declares. required_package_names and read_dependency_names give the two
 * name sets that missing_dependency_specs takes. For each missing name it answers the full default
 * spec, version bounds included, not the bare name.
 */
#include "startup/project_dependencies.hpp"

#include <algorithm>

#include <toml++/toml.h>

#include "env/pyproject_text.hpp"
#include "util/trim.hpp"

namespace velmora_studio_lib::startup {

std::string package_name(std::string_view spec) {
  // With no operator present, find_first_of gives npos and substr keeps the whole spec, so "numpy"
  // stays "numpy". Brackets and ";" are not delimiters, so "pkg[x]>=1" gives "pkg[x]".
  const auto end = spec.find_first_of("=><~!");
  return std::string(corvane::text::trim_unicode(spec.substr(0, end)));
}

std::set<std::string> required_package_names() {
  std::set<std::string> names;
  for (auto spec : DEFAULT_PROJECT_DEPENDENCIES) names.insert(package_name(spec));
  return names;
}

corvane::Result<DeclaredDependencies, std::string> read_dependency_names(std::string_view pyproject_text) {
  auto parsed = corvane::env::parse_pyproject_text(pyproject_text);
  if (!parsed) return corvane::err(std::move(parsed).error());
  const toml::table& document = *parsed;
  DeclaredDependencies declared;
  const toml::table* project = document["project"].as_table();
  // With no [project] table, names stay empty and can_add stays false. An absent dependencies key,
  // below, allows adding.
  if (project == nullptr) return declared;
  const toml::node* dependencies = project->get("dependencies");
  if (dependencies == nullptr) {
    declared.can_add = true;
    return declared;
  }
  const toml::array* list = dependencies->as_array();
  // A dependencies value that is not an array leaves can_add false.
  if (list == nullptr) return declared;
  declared.can_add = true;
  for (const auto& element : *list) {
    if (const auto* spec = element.as_string()) declared.names.insert(package_name(spec->get()));
  }
  return declared;
}

std::vector<std::string> missing_dependency_specs(const std::set<std::string>& required,
                                                  const std::set<std::string>& declared) {
  std::vector<std::string> missing;
  for (auto spec : DEFAULT_PROJECT_DEPENDENCIES) {
    // The name is recomputed from each default spec, so a required name maps back to its full
    // versioned spec.
    const std::string name = package_name(spec);
    if (required.count(name) && !declared.count(name)) missing.emplace_back(spec);
  }
  std::sort(missing.begin(), missing.end());
  return missing;
}

}  // namespace velmora_studio_lib::startup
