#include "util/standard_streams.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace corvane::util {

void keep_standard_streams_open() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // Inherited by the children too, as their standard streams would be.
    const int null = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (null < 0) return;  // no /dev/null: nothing better to put there
    // The lowest free number, which is this one while the lower ones are
    // open; moved there otherwise.
    if (null != fd) {
      (void)::dup2(null, fd);
      ::close(null);
    }
  }
}

}  // namespace corvane::util
