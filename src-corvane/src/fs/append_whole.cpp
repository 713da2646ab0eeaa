#include "fs/append_whole.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace corvane::files {

int append_whole(int fd, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int error = n < 0 ? errno : EIO;
      if (done > 0) take_back(fd, done);
      return error;
    }
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

void take_back(int fd, std::size_t bytes) {
  // After an appending write the offset is the file's end as that write left
  // it; a larger size means someone appended since.
  const off_t end = ::lseek(fd, 0, SEEK_CUR);
  struct stat info {};
  if (end < static_cast<off_t>(bytes) || ::fstat(fd, &info) != 0 || info.st_size != end) return;
  (void)::ftruncate(fd, end - static_cast<off_t>(bytes));
}

}  // namespace corvane::files
