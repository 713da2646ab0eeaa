#pragma once
// Plain progress lines on the backend's standard error: the visible output of
// the standalone backend, which installs no log sink.

#include <string_view>

namespace corvane::util {

// Writes `line` and a line feed with one write, so that lines of concurrent
// handlers never interleave inside a line.
void stderr_line(std::string_view line);

}  // namespace corvane::util
