#pragma once
// Plain progress lines on standard output ("[GRPC SERVER] ..."). The
// standalone backend writes them for the parent that reads them, so they
// wait for standard output to take them. A program that runs the backend
// inside its own process hands them to a writer of its own instead: there
// nobody may read them, and a pipe nobody reads or a terminal stopped with
// Ctrl-S must not hold the backend's start.

#include <functional>
#include <string_view>

namespace corvane::util {

// Takes one line, without its line feed.
using StdoutLineWriter = std::function<void(std::string_view line)>;

// From now on, stdout_line hands its lines to `writer`; an empty writer
// brings back the plain, waiting output. Process-wide.
void set_stdout_line_writer(StdoutLineWriter writer);

// Writes `line` and a line feed to standard output, through the writer set
// by set_stdout_line_writer when there is one.
void stdout_line(std::string_view line);

}  // namespace corvane::util
