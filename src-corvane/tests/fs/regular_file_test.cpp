// Reading files that may be anything: only a regular file is read, never
// waiting on a pipe, never past the bound.
#include "fs/regular_file.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "common/hostile_files.hpp"
#include "support/test_support.hpp"

namespace corvane::files {
namespace {

using corvane::testing::Hostile;
using corvane::testing::HostilePlacement;

TEST(RegularFile, OnlyRegularFilesWithinTheBoundAreRead) {
  struct Expected {
    Hostile kind;
    const char* error;  // empty: the content is read
  };
  const Expected table[] = {
      {Hostile::Fifo, "not a regular file: a named pipe"},
      {Hostile::LinkToDevZero, "not a regular file: a character device"},
      {Hostile::Directory, "Is a directory (os error 21)"},
      {Hostile::Socket, "not a regular file: a socket"},
      {Hostile::DanglingLink, "No such file or directory (os error 2)"},
      {Hostile::OverBound, "File too large (os error 27)"},
      {Hostile::ReadOnlyFile, ""},
      {Hostile::ReadOnlyFolder, ""},
      {Hostile::LongNamedLinkTarget, ""},
  };
  corvane::testing::TempDir dir;
  const std::string content(100, 'c');
  for (const auto& [kind, name] : corvane::testing::hostile_kinds()) {
    // The table is indexed by the kind's number and then checked against it, so its rows must
    // follow the order in which hostile_kinds() lists the kinds.
    const Expected& expected = table[static_cast<int>(kind)];
    ASSERT_EQ(expected.kind, kind);
    // Each kind gets its own subfolder, named by its number, so one placement cannot disturb the
    // next.
    const auto path = dir.path() / std::to_string(static_cast<int>(kind)) / "file";
    // The bound passed equals the content's size, 100 bytes, so regular files of that length must
    // read whole.
    HostilePlacement placed(kind, path, content, content.size());
    Result<std::string, IoError> read = std::string();
    // The read runs inside expect_returns_within, under the kind's name, so each kind, a named
    // pipe among them, is checked for returning rather than waiting.
    corvane::testing::expect_returns_within(
        [&] {
          corvane::testing::WithoutFileOverrides as_the_user;
          read = read_regular_file(path.string(), content.size());
        },
        name);
    // An empty error string, whose first character is zero, marks a kind whose content must be
    // read.
    if (*expected.error) {
      ASSERT_FALSE(read.ok()) << name;
      EXPECT_EQ(read.error().to_string(), expected.error) << name;
    } else {
      ASSERT_TRUE(read.ok()) << name << ": " << read.error().to_string();
      EXPECT_EQ(*read, content) << name;
    }
  }
}

TEST(RegularFile, TheDescriptorBlocksAsUsualAndTheBoundIsExact) {
  corvane::testing::TempDir dir;
  const auto path = dir.path() / "f";
  corvane::testing::write_file(path, "12345");
  auto fd = open_regular_file(path.string(), O_RDONLY, system_file_system());
  ASSERT_TRUE(fd.ok());
  // The descriptor comes back with O_NONBLOCK clear, so reads on it block as usual.
  EXPECT_EQ(::fcntl(*fd, F_GETFL) & O_NONBLOCK, 0);
  // With "12345", a bound of 5 reads it all, while a bound of 4 must fail, so the bound is exact.
  auto exact = read_bounded(*fd, 5, system_file_system());
  ASSERT_TRUE(exact.ok());
  EXPECT_EQ(*exact, "12345");
  EXPECT_FALSE(read_bounded(*fd, 4, system_file_system()).ok());
  ::close(*fd);
}

}  // namespace
}  // namespace corvane::files
