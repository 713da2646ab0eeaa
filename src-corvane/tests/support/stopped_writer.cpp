#include "support/stopped_writer.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

namespace corvane::testing {

namespace {

// Tells the parent through `ready` once half of the first write is down,
// then waits to be killed.
class StoppingFs : public files::FileSystem {
 public:
  explicit StoppingFs(int ready) : ready_(ready) {}
  ssize_t write(int fd, const void* buffer, size_t size) const override {
    (void)FileSystem::write(fd, buffer, size / 2);
    (void)::fsync(fd);
    const char done = 1;
    (void)::write(ready_, &done, 1);
    for (;;) ::pause();
  }

 private:
  int ready_;
};

}  // namespace

StoppedWriter::StoppedWriter(const std::function<void(const files::FileSystem&)>& write) {
  int ready[2];
  if (::pipe(ready) != 0) throw std::runtime_error("pipe failed");
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    ::close(ready[0]);
    StoppingFs fs(ready[1]);
    write(fs);
    ::_exit(0);  // the write never wrote: nothing to wait for
  }
  ::close(ready[1]);
  char done = 0;
  const ssize_t n = ::read(ready[0], &done, 1);
  ::close(ready[0]);
  if (n != 1) {
    kill();
    throw std::runtime_error("the writer ended before its first write");
  }
}

StoppedWriter::~StoppedWriter() { kill(); }

void StoppedWriter::kill() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
}

}  // namespace corvane::testing
