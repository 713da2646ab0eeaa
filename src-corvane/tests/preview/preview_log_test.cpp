// The preview log: header, one timestamped line per output line, the file's
// mode and truncation.
#include "preview/preview_log.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <thread>

#include "common/file_size_limit.hpp"
#include "common/hostile_files.hpp"
#include "support/test_support.hpp"

namespace corvane::preview {
namespace {

namespace fs = std::filesystem;
using corvane::testing::read_file;
using corvane::testing::TempDir;
using corvane::testing::write_file;

const std::string kStamp = R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] )";

TEST(PreviewLog, PathIsPerProject) {
  EXPECT_EQ(preview_log_path("/data", "p1"), "/data/preview_logs/p1/preview.log");
}

TEST(PreviewLog, TimestampHasTheLocalTimeForm) {
  EXPECT_TRUE(std::regex_match(local_timestamp(), std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)")));
}

// The log holds the app's output: its owner's only, whatever the umask,
// also when an earlier run left it readable by others.
TEST(PreviewLog, OpenTruncatesAndLeavesAFileOfTheOwnersOnly) {
  TempDir dir;
  const auto path = dir.path() / "preview.log";
  write_file(path, "old content\n");
  std::filesystem::permissions(path, std::filesystem::perms(0644));
  const mode_t old_mask = ::umask(0);
  {
    auto log = PreviewLog::open(path.string());
    ASSERT_TRUE(log.ok());
    (*log)->write_header("p1", 8050);
  }
  auto fresh = PreviewLog::open((dir.path() / "fresh.log").string());
  ::umask(old_mask);
  ASSERT_TRUE(fresh.ok());
  EXPECT_TRUE(std::regex_match(read_file(path), std::regex(kStamp + "Preview started for project p1 on port 8050\n")));
  for (const auto& log : {path, dir.path() / "fresh.log"}) {
    struct stat st {};
    ASSERT_EQ(::stat(log.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u) << log;
  }

  auto missing_dir = PreviewLog::open((dir.path() / "no" / "such" / "preview.log").string());
  ASSERT_FALSE(missing_dir.ok());
  EXPECT_EQ(missing_dir.error(), "No such file or directory");
}

// Whatever stands at the log's name, the open returns at once: a named pipe
// would hold the start for good. A log is written only into a regular file
// (through a link to one, whose mode stays its owner's): never into a
// device, nor into a new file wherever a link to nothing points.
TEST(PreviewLog, EveryHostileKindInPlaceOfTheLog) {
  using corvane::testing::Hostile;
  struct stat dev_zero {};
  ASSERT_EQ(::stat("/dev/zero", &dev_zero), 0);
  const struct {
    Hostile kind;
    const char* error;  // empty: the log is written
  } table[] = {
      {Hostile::Fifo, "not a regular file: a named pipe"},
      {Hostile::LinkToDevZero, "not a regular file: a character device"},
      {Hostile::Directory, "Is a directory"},
      {Hostile::Socket, "not a regular file: a socket"},
      {Hostile::DanglingLink, ""},
      {Hostile::OverBound, ""},
      {Hostile::ReadOnlyFile, "Permission denied"},
      {Hostile::ReadOnlyFolder, ""},
      {Hostile::LongNamedLinkTarget, ""},
  };
  for (const auto& [kind, name] : corvane::testing::hostile_kinds()) {
    SCOPED_TRACE(name);
    const auto& expected = table[static_cast<int>(kind)];
    ASSERT_EQ(expected.kind, kind);
    TempDir dir;
    const auto path = dir.path() / "p1" / "preview.log";
    corvane::testing::HostilePlacement placed(kind, path, "old run\n", 16);
    const mode_t mode_before = placed.mode();
    Result<std::shared_ptr<PreviewLog>, std::string> log = err(std::string("not opened"));
    corvane::testing::expect_returns_within(
        [&] {
          corvane::testing::WithoutFileOverrides as_the_user;
          log = PreviewLog::open(path.string());
          if (log.ok()) (*log)->write_header("p1", 8050);
        },
        name);
    if (*expected.error) {
      ASSERT_FALSE(log.ok());
      EXPECT_EQ(log.error(), expected.error);
      if (kind == Hostile::ReadOnlyFile) {
        EXPECT_EQ(read_file(path), "old run\n");
      }
      continue;
    }
    ASSERT_TRUE(log.ok()) << log.error();
    log = err(std::string("closed"));
    const fs::path written = kind == Hostile::LongNamedLinkTarget ? placed.target() : path;
    EXPECT_TRUE(std::regex_match(read_file(written), std::regex(kStamp + "Preview started for project p1 on port 8050\n")));
    if (kind == Hostile::DanglingLink) {
      EXPECT_FALSE(fs::exists(placed.target()));
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path)));
    }
    struct stat status {};
    ASSERT_EQ(::stat(written.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, kind == Hostile::LongNamedLinkTarget ? mode_before : 0600u);
  }
  struct stat after {};
  ASSERT_EQ(::stat("/dev/zero", &after), 0);
  EXPECT_EQ(after.st_mode, dev_zero.st_mode);
}

// The forwarding threads of a preview that was replaced may still hold the
// log (a descendant that escaped the stop keeps their pipes open) when the
// next start truncates it: their late lines must follow the new content, not
// land at their old offset behind a run of NUL bytes.
TEST(PreviewLog, ALateWriterOfAReplacedPreviewAppendsToTheTruncatedLog) {
  TempDir dir;
  const auto path = (dir.path() / "preview.log").string();
  auto earlier = PreviewLog::open(path);
  ASSERT_TRUE(earlier.ok());
  (*earlier)->write_line(std::string(4000, 'x'));
  auto current = PreviewLog::open(path);
  ASSERT_TRUE(current.ok());
  (*current)->write_header("p1", 8051);
  (*earlier)->write_line("late line");
  const std::string text = read_file(path);
  EXPECT_EQ(text.find('\0'), std::string::npos);
  EXPECT_TRUE(std::regex_match(text, std::regex(kStamp + "Preview started for project p1 on port 8051\n" + kStamp +
                                                "late line\n")))
      << text.size() << " bytes";
}

// A disk that fills for a while cuts a line part-way: that line is lost
// whole, and the next lines, once there is room, start lines of their own
// instead of being joined to its first bytes.
TEST(PreviewLog, ALineTheDiskCutLeavesNoPartBehind) {
  TempDir dir;
  const auto path = (dir.path() / "preview.log").string();
  auto log = PreviewLog::open(path);
  ASSERT_TRUE(log.ok());
  (*log)->write_line("first");
  const auto first_size = fs::file_size(path);
  {
    corvane::testing::FileSizeLimit limit(first_size + 10);  // the next line stops in its stamp
    (*log)->write_line("cut by the full disk");
    (*log)->write_line("refused as a whole");
  }
  (*log)->write_line("after the room came back");
  EXPECT_TRUE(std::regex_match(read_file(path), std::regex(kStamp + "first\n" + kStamp + "after the room came back\n")))
      << read_file(path);
}

// Output as a preview writes it, and the log lines it must give.
TEST(PreviewLog, ForwardLinesWritesOneTimestampedLinePerOutputLine) {
  struct Case {
    std::string output;
    std::vector<std::string> lines;
  };
  const std::string long_line(20000, 'x');  // longer than the read buffer
  const Case cases[] = {
      {"a\nb\n", {"a", "b"}},
      {"no final newline", {"no final newline"}},
      {"crlf\r\nnext\n", {"crlf", "next"}},
      {"good\nbad \xff\xfe byte\nafter\n", {"good", "after"}},
      {"\n\n", {"", ""}},
      {long_line + "\nshort\n", {long_line, "short"}},
      {"", {}},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const auto path = dir.path() / "preview.log";
    auto log = PreviewLog::open(path.string());
    ASSERT_TRUE(log.ok());
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    std::thread reader([log = *log, fd = fds[0]] { forward_lines(log, fd); });
    std::string_view rest = c.output;
    while (!rest.empty()) {  // in small pieces, so lines arrive split
      const size_t n = std::min<size_t>(rest.size(), 4096);
      ASSERT_EQ(::write(fds[1], rest.data(), n), static_cast<ssize_t>(n));
      rest.remove_prefix(n);
    }
    ::close(fds[1]);
    reader.join();
    std::string pattern;
    for (const auto& line : c.lines) pattern += kStamp + line + "\n";
    EXPECT_TRUE(std::regex_match(read_file(path), std::regex(pattern))) << c.output.substr(0, 40);
  }
}

}  // namespace
}  // namespace corvane::preview
