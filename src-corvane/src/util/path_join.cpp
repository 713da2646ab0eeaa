/*
 * Copies the base, adds a slash only when needed, then appends the name.
 */
#include "util/path_join.hpp"

namespace corvane::util {

std::string join_path(std::string_view base, std::string_view name) {
  std::string joined(base);
  if (!joined.empty() && joined.back() != '/') joined += '/';
  joined += name;
  return joined;
}

}  // namespace corvane::util
