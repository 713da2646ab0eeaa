#include "shell/plugins/common/path_scope.hpp"

#include <algorithm>

#include "shell/plugins/common/glob.hpp"
#include "util/contained_path.hpp"

namespace velmora_studio_lib::shell::plugins::common {
namespace {

namespace fs = std::filesystem;

std::string expand(const std::string& pattern, const PathVariables& variables) {
  if (pattern.empty() || pattern.front() != '$') return pattern;
  const size_t end = pattern.find('/');
  const std::string name = pattern.substr(0, end);
  const auto variable = variables.find(name);
  // An unknown variable must not match anything by accident.
  if (variable == variables.end()) return "";
  std::error_code ec;
  fs::path dir = fs::weakly_canonical(variable->second, ec);
  if (ec) dir = variable->second.lexically_normal();
  return dir.string() + (end == std::string::npos ? "" : pattern.substr(end));
}

std::vector<std::string> path_entries(const nlohmann::json& list, const PathVariables& variables) {
  std::vector<std::string> patterns;
  if (!list.is_array()) return patterns;
  for (const auto& entry : list) {
    if (entry.is_object() && entry.contains("path") && entry["path"].is_string()) {
      std::string pattern = expand(entry["path"].get<std::string>(), variables);
      if (!pattern.empty()) patterns.push_back(std::move(pattern));
    }
  }
  return patterns;
}

}  // namespace

PathScope PathScope::from_json(const nlohmann::json& allow, const nlohmann::json& deny, const PathVariables& variables) {
  PathScope scope;
  scope.allow_ = path_entries(allow, variables);
  scope.deny_ = path_entries(deny, variables);
  return scope;
}

void PathScope::allow_exactly(fs::path resolved) { exact_.push_back(std::move(resolved)); }

void PathScope::deny_below(fs::path resolved) { denied_trees_.push_back(std::move(resolved)); }

bool PathScope::allows(const fs::path& resolved) const {
  const std::string path = resolved.string();
  const auto matches = [&](const std::string& pattern) { return match_path_pattern(pattern, path); };
  if (std::any_of(deny_.begin(), deny_.end(), matches)) return false;
  const auto below = [&](const fs::path& tree) { return corvane::util::contained_path::is_within(path, tree.string()); };
  if (std::any_of(denied_trees_.begin(), denied_trees_.end(), below)) return false;
  return std::find(exact_.begin(), exact_.end(), resolved) != exact_.end() ||
         std::any_of(allow_.begin(), allow_.end(), matches);
}

corvane::Result<fs::path, std::string> resolve_path(const std::string& requested) {
  const fs::path path(requested);
  if (requested.empty() || !path.is_absolute()) return corvane::err("not an absolute path: " + requested);
  // The system would stop reading at a NUL, so what is opened would not be
  // what was tested.
  if (requested.find('\0') != std::string::npos) return corvane::err(std::string("a path with a NUL character"));
  std::error_code ec;
  fs::path resolved = fs::weakly_canonical(path, ec);
  if (ec) return corvane::err("cannot resolve " + requested + ": " + ec.message());
  return resolved;
}

std::string forbidden_path(const std::string& requested) { return "forbidden path: " + requested; }

}  // namespace velmora_studio_lib::shell::plugins::common
