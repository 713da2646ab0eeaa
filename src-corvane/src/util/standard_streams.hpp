#pragma once
// The process's standard input, output and error as it starts.

namespace corvane::util {

// Puts /dev/null on each of descriptors 0, 1 and 2 that the process was
// started without (a launcher may close them). Otherwise the next file the
// process opens takes that number, and whatever it prints lands in that
// file: a lock, a log, a socket of its own. Call it first thing in main,
// before any file is opened; it leaves open descriptors as they are.
void keep_standard_streams_open();

}  // namespace corvane::util
