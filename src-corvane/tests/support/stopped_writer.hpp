#pragma once
// A writer stopped half-way, as a crash or a kill -9 stops one: the write
// runs in a child process on a file system whose first write puts half of
// its bytes on disk and then waits there for ever, so that the test can look
// at what a live writer has made so far, kill it, and see what a dead
// writer leaves behind.

#include <sys/types.h>

#include <functional>

#include "fs/file_system.hpp"

namespace corvane::testing {

class StoppedWriter {
 public:
  // Starts `write` in a child and returns once the child's first write has
  // put half of its bytes down. The child is killed at destruction if still
  // alive.
  explicit StoppedWriter(const std::function<void(const files::FileSystem&)>& write);
  ~StoppedWriter();
  StoppedWriter(const StoppedWriter&) = delete;
  StoppedWriter& operator=(const StoppedWriter&) = delete;

  pid_t pid() const { return pid_; }
  // SIGKILL, and the child collected.
  void kill();

 private:
  pid_t pid_ = -1;
};

}  // namespace corvane::testing
