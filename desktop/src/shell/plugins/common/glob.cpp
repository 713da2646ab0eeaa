#include "shell/plugins/common/glob.hpp"

#include <vector>

namespace velmora_studio_lib::shell::plugins::common {
namespace {

// Iterative wildcard matching with one level of backtracking per star kind;
// `single_segment` makes a lone "*" stop at "/".
bool match(std::string_view pattern, std::string_view text, bool single_segment) {
  // matches[j] is true when pattern[0..i) matches text[0..j).
  std::vector<char> matches(text.size() + 1, 0);
  matches[0] = 1;
  for (size_t i = 0; i < pattern.size();) {
    std::vector<char> next(text.size() + 1, 0);
    if (pattern[i] == '*') {
      const bool double_star = i + 1 < pattern.size() && pattern[i + 1] == '*';
      const bool crosses = double_star || !single_segment;
      for (size_t j = 0; j <= text.size(); ++j) {
        if (matches[j]) {
          next[j] = 1;
        } else if (j > 0 && next[j - 1] && (crosses || text[j - 1] != '/')) {
          next[j] = 1;
        }
      }
      i += double_star ? 2 : 1;
    } else {
      for (size_t j = 1; j <= text.size(); ++j) next[j] = matches[j - 1] && text[j - 1] == pattern[i];
      i += 1;
    }
    matches = std::move(next);
  }
  return matches[text.size()] != 0;
}

}  // namespace

bool match_url_pattern(std::string_view pattern, std::string_view text) { return match(pattern, text, false); }

bool match_path_pattern(std::string_view pattern, std::string_view path) {
  if (pattern == "*") return true;
  return match(pattern, path, true);
}

}  // namespace velmora_studio_lib::shell::plugins::common
