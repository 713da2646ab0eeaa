#include "util/standard_streams.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace corvane::util {
namespace {

// Run in a child: whichever standard descriptors are closed get /dev/null,
// the open ones stay what they were, and the next file opened takes a
// number above them.
TEST(StandardStreams, ClosedOnesGetDevNullAndNoFileTakesTheirNumber) {
  for (const int closed_mask : {0b001, 0b010, 0b100, 0b110, 0b111, 0b000}) {
    SCOPED_TRACE(closed_mask);
    EXPECT_EXIT(
        {
          int ends[2];
          if (::pipe(ends) != 0) std::_Exit(2);
          // An open descriptor that must stay: stdin becomes a pipe's read end.
          ::dup2(ends[0], STDIN_FILENO);
          for (int fd = 0; fd <= 2; ++fd) {
            if (closed_mask & (1 << fd)) ::close(fd);
          }
          keep_standard_streams_open();
          for (int fd = 0; fd <= 2; ++fd) {
            std::error_code ec;
            const auto target = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
            const bool is_null = target == "/dev/null";
            if (ec || is_null != static_cast<bool>(closed_mask & (1 << fd))) std::_Exit(10 + fd);
          }
          const int next = ::open("/proc/self/stat", O_RDONLY);
          std::_Exit(next > STDERR_FILENO ? 0 : 3);
        },
        ::testing::ExitedWithCode(0), "");
  }
}

}  // namespace
}  // namespace corvane::util
