#pragma once
// Paths that must stay inside a directory: their canonical form, the
// component-wise containment test, and the check that a canonical path still
// names itself when it is about to be used (no link swapped in since).

#include <string>
#include <string_view>

#include "util/result.hpp"

namespace corvane::util::contained_path {

// The canonical form of `path`: absolute, every symbolic link resolved, no "."
// or ".." components; relative paths are taken from the working directory.
// The path must exist. The error is the system error's text.
Result<std::string, std::string> canonical(const std::string& path);

// True when `path` is `root` or lies beneath it, compared whole component by
// whole component: /data/app2/x is not within /data/app. Both are expected in
// canonical form.
bool is_within(std::string_view path, std::string_view root);

// Confirms that `canonical_path` still leads, without any symbolic link, to
// the file that was checked under that name: it is opened without following a
// final link and the opened file's own location must be exactly this path.
// The error says why not (a system error's text or the location found).
Result<void, std::string> confirm_unchanged(const std::string& canonical_path);

}  // namespace corvane::util::contained_path
