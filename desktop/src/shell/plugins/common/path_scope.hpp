#pragma once
// The path half of a command's permission scope: the "path" entries of its
// allow and deny lists, with the shell's directory variables ($HOME,
// $DOCUMENT, $DOWNLOAD, $DESKTOP, $APPLOG) put in. A requested path is tested
// in resolved form (every symbolic link followed, "." and ".." taken away),
// so neither a link nor ".." leads out of the scope unnoticed.

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/result.hpp"

namespace velmora_studio_lib::shell::plugins::common {

// "$HOME" -> "/home/ana" and so on.
using PathVariables = std::map<std::string, std::filesystem::path>;

class PathScope {
 public:
  // From allow and deny lists of objects such as {"path": "$HOME/**"}; a
  // pattern that starts with a variable gets that directory in resolved form.
  static PathScope from_json(const nlohmann::json& allow, const nlohmann::json& deny, const PathVariables& variables);

  // Admits this one resolved path as well, whatever characters it holds.
  void allow_exactly(std::filesystem::path resolved);
  // Refuses this resolved folder and everything below it, whatever
  // characters it holds and whatever else the scope admits.
  void deny_below(std::filesystem::path resolved);

  // True when the resolved path matches an allow pattern (or is one of the
  // exact paths), no deny pattern and lies in no denied folder.
  bool allows(const std::filesystem::path& resolved) const;

 private:
  std::vector<std::filesystem::path> exact_;
  std::vector<std::filesystem::path> denied_trees_;
  std::vector<std::string> allow_;
  std::vector<std::string> deny_;
};

// The path a scope is tested with: `requested` must be absolute; the longest
// part of it that exists is resolved by the system (links, "..", in the order
// the kernel takes them) and the rest is normalised.
corvane::Result<std::filesystem::path, std::string> resolve_path(const std::string& requested);

// The scope's refusal, as commands report it.
std::string forbidden_path(const std::string& requested);

}  // namespace velmora_studio_lib::shell::plugins::common
