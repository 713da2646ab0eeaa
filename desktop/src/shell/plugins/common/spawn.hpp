#pragma once
// Starting the desktop's helper programs (xdg-open, xdg-mime) with an
// argument list, never through a shell, so no argument is read as shell
// syntax. The program is looked up on PATH.

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "util/result.hpp"

namespace velmora_studio_lib::shell::plugins::common {

// Runs the program and waits for it; the error names a failed start or a
// non-zero exit.
corvane::Result<void, std::string> run_program(const std::vector<std::string>& argv);

// Programs started and left running (openers may stay around as long as
// what they opened, so nobody waits for them), at most `limit` at once: a
// page that asks for openers by the hundred gets a few, and for the rest an
// error saying why, instead of a process and a thread each. Every program
// started is reaped by a waiter thread of its own when it ends, which frees
// its place. Safe to use from any thread.
class RunningPrograms {
 public:
  static constexpr std::size_t kDefaultLimit = 4;

  explicit RunningPrograms(std::size_t limit = kDefaultLimit);

  // Starts the program and returns once it runs; refused, with nothing
  // started, while `limit` programs started here still run.
  corvane::Result<void, std::string> start(const std::vector<std::string>& argv);

 private:
  struct State;
  // Shared with the waiters, which may outlive this object.
  std::shared_ptr<State> state_;
};

}  // namespace velmora_studio_lib::shell::plugins::common
