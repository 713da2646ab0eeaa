#pragma once
// Plain progress lines on the backend's standard error: the visible output of
// the standalone backend, which installs no log sink. A program that runs
// the backend inside its own process hands them to a writer of its own
// instead (util/stdout_line.hpp says why).

#include <functional>
#include <string_view>

namespace corvane::util {

// Takes one line, without its line feed.
using StderrLineWriter = std::function<void(std::string_view line)>;

// From now on, stderr_line hands its lines to `writer`; an empty writer
// brings back the plain output. Process-wide.
void set_stderr_line_writer(StderrLineWriter writer);

// Writes `line` and a line feed with one write, so that lines of concurrent
// handlers never interleave inside a line; through the writer set by
// set_stderr_line_writer when there is one.
void stderr_line(std::string_view line);

}  // namespace corvane::util
