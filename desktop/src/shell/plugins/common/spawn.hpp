#pragma once
// Starting the desktop's helper programs (xdg-open, xdg-mime) with an
// argument list, never through a shell, so no argument is read as shell
// syntax. The program is looked up on PATH.

#include <string>
#include <vector>

#include "util/result.hpp"

namespace velmora_studio_lib::shell::plugins::common {

// Runs the program and waits for it; the error names a failed start or a
// non-zero exit.
corvane::Result<void, std::string> run_program(const std::vector<std::string>& argv);

// Starts the program and returns once it runs; a thread of its own reaps it.
// Openers may stay around as long as what they opened, so nobody waits.
corvane::Result<void, std::string> start_program(const std::vector<std::string>& argv);

}  // namespace velmora_studio_lib::shell::plugins::common
