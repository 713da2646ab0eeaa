#pragma once
// Appending lines to a log file that the disk may refuse part-way: a line is
// in the file whole or not at all, so that a full disk never leaves the first
// bytes of one for the next line to be joined to.

#include <cstddef>
#include <string_view>

namespace corvane::files {

// Writes `bytes` to `fd`, a file open for appending. When the file takes
// only part of them (a full disk), that part is taken off its end again,
// and the system error is returned; 0 when everything was written.
int append_whole(int fd, std::string_view bytes);

// Takes the last `bytes` bytes off the end of the file open as `fd`, the
// part of a write the disk cut short, unless the file has grown since:
// another writer's line after them must stay.
void take_back(int fd, std::size_t bytes);

}  // namespace corvane::files
