#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <algorithm>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <future>
#include <iterator>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "app/events/app_events.hpp"
#include "backend_client/corvane_client.hpp"
#include "common/file_size_limit.hpp"
#include "common/hostile_files.hpp"
#include "common/temp_dir.hpp"
#include "core/cells.hpp"
#include "startup/startup_step_watcher.hpp"
#include "support/fake_shell.hpp"
#include "telemetry/file_logger.hpp"
#include "telemetry/otlp/logs.hpp"
#include "util/peer_user.hpp"

namespace velmora_studio_lib::file_logger {
namespace {

namespace fs = std::filesystem;
using corvane::log::Level;
using corvane::log::Record;
using namespace std::chrono_literals;

// 2025-03-14 09:26:53.042 UTC.
const TimePoint kMorning = std::chrono::sys_days{std::chrono::year{2025} / 3 / 14} + 9h + 26min +
                           53s + 42ms;

// A clock the test moves by hand.
struct ManualClock {
  std::shared_ptr<std::atomic<int64_t>> nanos = std::make_shared<std::atomic<int64_t>>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(kMorning.time_since_epoch()).count());
  TimePoint now() const { return TimePoint(std::chrono::nanoseconds(nanos->load())); }
  void set(TimePoint t) const {
    nanos->store(std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count());
  }
  Clock clock() const {
    return [n = nanos] { return TimePoint(std::chrono::nanoseconds(n->load())); };
  }
};

Record record(std::string message, Level level = Level::Info,
              std::string target = "velmora_studio_lib", std::string file = "src/lib.rs",
              uint32_t line = 7) {
  return Record{level, std::move(target), std::move(message), "velmora_studio_lib",
                std::move(file), line};
}

std::vector<std::string> lines_of(const fs::path& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

struct Fixture {
  corvane::testing::TempDir dir;
  ManualClock clock;
  WriterSettings settings() const {
    WriterSettings s;
    s.log_dir = dir.path();
    s.clock = clock.clock();
    return s;
  }
  std::unique_ptr<FileLogger> logger(WriterSettings s, std::shared_ptr<otlp::Logger> otlp = nullptr,
                                     std::size_t capacity = 10'000) {
    FileLogger::Options options;
    options.writer = std::move(s);
    options.otlp_logger = std::move(otlp);
    options.show = startup::show_log_message;
    options.queue_capacity = capacity;
    options.clock = clock.clock();
    return std::make_unique<FileLogger>(std::move(options));
  }
  fs::path day_file(int n = 0) const { return dir.path() / log_file_name(clock.now(), n); }
};

// Points a descriptor of the process (standard output, standard error) at
// a pipe, a socket as a journal gives, or a terminal (a pty whose other
// side the test reads, as a terminal emulator does) for the scope and keeps
// what arrives; stdio's buffers are emptied at both ends, so that nothing
// of the test's own goes astray. A reader can begin stalled: reading
// nothing (`less` scrolled back, a paused journal reader), or, on a
// terminal, with its output stopped as Ctrl-S stops it; `resume` ends the
// stall.
class FdCapture {
 public:
  enum class Kind { Pipe, Socket, Terminal };
  enum class Start { Reading, Unread, OutputStopped };
  explicit FdCapture(int fd, Kind kind = Kind::Pipe, Start start = Start::Reading)
      : fd_(fd), kind_(kind), reading_(start != Start::Unread) {
    std::fflush(nullptr);
    int ends[2];
    int made = -1;
    switch (kind) {
      case Kind::Pipe: made = ::pipe2(ends, O_CLOEXEC); break;
      case Kind::Socket: made = ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends); break;
      case Kind::Terminal: {
        made = ::openpty(&ends[0], &ends[1], nullptr, nullptr, nullptr);
        termios mode{};
        // Bytes arrive as written (no CR added); the flow control of the
        // terminal's keys stays on.
        if (made == 0 && ::tcgetattr(ends[1], &mode) == 0) {
          mode.c_oflag &= ~OPOST;
          mode.c_iflag |= IXON;
          made = ::tcsetattr(ends[1], TCSANOW, &mode);
          ::fcntl(ends[0], F_SETFD, FD_CLOEXEC);
          ::fcntl(ends[1], F_SETFD, FD_CLOEXEC);
        }
        break;
      }
    }
    if (made != 0) throw std::runtime_error("no pipe");
    read_end_ = ends[0];
    if (start == Start::OutputStopped) {
      // What the terminal sends for Ctrl-S; the line discipline stops the
      // output at once.
      const char stop = 0x13;
      if (::write(read_end_, &stop, 1) != 1) throw std::runtime_error("no stop");
      wait_until_output_stopped(ends[1]);
    }
    saved_ = ::dup(fd_);
    ::dup2(ends[1], fd_);
    ::close(ends[1]);
    reader_ = std::thread([this] {
      {
        std::unique_lock lock(mutex_);
        resumed_.wait(lock, [&] { return reading_; });
      }
      char chunk[65536];
      // A terminal's reader sees EIO once the other side is closed.
      for (ssize_t n; (n = ::read(read_end_, chunk, sizeof chunk)) > 0 || (n < 0 && errno == EINTR);) {
        if (n < 0) continue;
        std::lock_guard lock(mutex_);
        text_.append(chunk, static_cast<size_t>(n));
      }
    });
  }
  ~FdCapture() { (void)stop(); }
  // The reader takes output again: it begins reading, or the terminal's
  // output goes on as Ctrl-Q lets it.
  void resume() {
    if (kind_ == Kind::Terminal) {
      const char start = 0x11;
      (void)!::write(read_end_, &start, 1);
    }
    {
      std::lock_guard lock(mutex_);
      reading_ = true;
    }
    resumed_.notify_all();
  }
  // Puts the descriptor back and hands over everything that arrived.
  std::string stop() {
    if (saved_ >= 0) {
      resume();
      std::fflush(nullptr);
      ::dup2(saved_, fd_);  // the pipe's last writer goes: the reader ends
      ::close(saved_);
      saved_ = -1;
      reader_.join();
      ::close(read_end_);
    }
    return text();
  }
  std::string text() const {
    std::lock_guard lock(mutex_);
    return text_;
  }
  // Waits at most `limit` for the text to hold `fragment`.
  bool wait_for(std::string_view fragment, std::chrono::milliseconds limit = 5s) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      {
        std::lock_guard lock(mutex_);
        if (text_.find(fragment) != std::string::npos) return true;
      }
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(2ms);
    }
  }

 private:
  // The discipline takes the key on its own time: until then a write still
  // goes through.
  static void wait_until_output_stopped(int terminal) {
    for (int i = 0; i < 1000; ++i) {
      pollfd out{terminal, POLLOUT, 0};
      if (::poll(&out, 1, 0) == 0) return;
      std::this_thread::sleep_for(1ms);
    }
    throw std::runtime_error("the terminal's output did not stop");
  }

  int fd_;
  Kind kind_;
  int saved_ = -1;
  int read_end_ = -1;
  std::thread reader_;
  mutable std::mutex mutex_;
  std::condition_variable resumed_;
  bool reading_;
  std::string text_;
};

// Keeps every exported record.
class RecordingProcessor final : public otlp::LogProcessor {
 public:
  void on_emit(otlp::ScopedRecord r) override {
    std::lock_guard lock(mutex);
    records.push_back(std::move(r));
  }
  bool force_flush(std::chrono::milliseconds) override { return true; }
  bool shutdown(std::chrono::milliseconds) override { return true; }
  std::size_t size() {
    std::lock_guard lock(mutex);
    return records.size();
  }
  std::mutex mutex;
  std::vector<otlp::ScopedRecord> records;
};

// An export pipeline whose records the test reads.
struct Export {
  RecordingProcessor* seen = nullptr;
  std::shared_ptr<otlp::LoggerProvider> provider;
  Export() {
    auto processor = std::make_unique<RecordingProcessor>();
    seen = processor.get();
    std::vector<std::unique_ptr<otlp::LogProcessor>> processors;
    processors.push_back(std::move(processor));
    provider = otlp::LoggerProvider::create(std::move(processors));
  }
  std::shared_ptr<otlp::Logger> logger() const { return provider->logger(kOtlpScope); }
};

TEST(FileLoggerFormat, Lines) {
  LogEntry entry{Level::Warn, "corvane::server", "bound", std::string("src/server.rs"), 12u, kMorning};
  EXPECT_EQ(file_line(entry), "2025-03-14 09:26:53.042 [WARN] corvane::server: bound (src/server.rs:12)\n");
  entry.line.reset();
  EXPECT_EQ(file_line(entry), "2025-03-14 09:26:53.042 [WARN] corvane::server: bound\n");
  entry.file.reset();
  entry.line = 3;
  EXPECT_EQ(file_line(entry), "2025-03-14 09:26:53.042 [WARN] corvane::server: bound\n");
  EXPECT_EQ(echo_line(entry, kMorning + 1s), "2025-03-14 09:26:54.042 [WARN] corvane::server: bound");
  EXPECT_EQ(log_file_name(kMorning, 0), "velmora-studio-2025-03-14.log");
  EXPECT_EQ(log_file_name(kMorning, 3), "velmora-studio-2025-03-14.3.log");
}

// Records name their source by its path in the tree, in the file and in
// the export, never by where the tree lay on the machine that built it.
TEST(FileLoggerFormat, SourcesAreNamedByTheirPathInTheTree) {
  auto* log = corvane::log::capture();
  (void)corvane_client::get_corvane_endpoint();
  (void)corvane::util::admit_same_user(-1, "test server", "corvane::test");
  CORVANE_INFO("velmora_studio_lib", "from the test");
  std::vector<std::string> files;
  for (const auto& r : log->records()) files.push_back(r.file);
  EXPECT_EQ(files, (std::vector<std::string>{"desktop/src/backend_client/corvane_client.cpp",
                                             "src-corvane/src/util/peer_user.cpp",
                                             "desktop/tests/telemetry/file_logger_test.cpp"}));

  Fixture f;
  Export exported;
  auto logger = f.logger(f.settings(), exported.logger());
  ::testing::internal::CaptureStdout();
  for (const auto& r : log->records()) logger->log(r);
  (void)::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(logger->shutdown(5s));
  const auto lines = lines_of(f.day_file());
  ASSERT_EQ(lines.size(), files.size());
  ASSERT_EQ(exported.seen->size(), files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::string location = files[i] + ":" + std::to_string(log->records()[i].line);
    EXPECT_TRUE(lines[i].ends_with(" (" + location + ")")) << lines[i];
    const auto& attributes = exported.seen->records[i].record.attributes;
    const auto file = std::find_if(attributes.begin(), attributes.end(), [](const auto& a) { return a.key == "file"; });
    ASSERT_NE(file, attributes.end());
    EXPECT_EQ(std::get<std::string>(file->value), files[i]);
  }
}

TEST(FileLoggerFilter, TraceAndNoisyTargetsAreDropped) {
  Fixture f;
  auto logger = f.logger(f.settings());
  EXPECT_TRUE(logger->enabled(Level::Debug, "x"));
  EXPECT_FALSE(logger->enabled(Level::Trace, "x"));
  logger->log(record("kept"));
  logger->log(record("trace", Level::Trace));
  logger->log(record("noisy", Level::Info, "grpc::transport"));
  logger->log(record("not noisy", Level::Info, "velmora_studio_lib::grpc"));
  ASSERT_TRUE(logger->shutdown(5s));
  auto lines = lines_of(f.day_file());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("kept"), std::string::npos);
  EXPECT_NE(lines[1].find("not noisy"), std::string::npos);
}

TEST(FileLoggerWriter, RotatesBySizeThenFailsWhenEveryNameIsFull) {
  Fixture f;
  auto s = f.settings();
  s.max_file_size = 64;  // one line fills a file
  s.buffer_size = 1;     // the size on disk is what the writer sees
  s.max_numbered_files = 2;
  s.keep_files = 100;
  // The writer may report the failure before shutdown begins.
  ::testing::internal::CaptureStderr();
  auto logger = f.logger(s);
  for (int i = 0; i < 4; ++i) logger->log(record("entry number " + std::to_string(i) + " padded out"));
  ASSERT_TRUE(logger->shutdown(5s));
  const std::string err = ::testing::internal::GetCapturedStderr();

  EXPECT_EQ(lines_of(f.day_file(0)).size(), 1u);
  EXPECT_EQ(lines_of(f.day_file(1)).size(), 1u);
  EXPECT_EQ(lines_of(f.day_file(2)).size(), 1u);
  EXPECT_NE(lines_of(f.day_file(2))[0].find("entry number 2"), std::string::npos);
  EXPECT_EQ(err, "Failed to write log entry: Unable to find available log file name\n");
}

// Records far longer than the buffer: no file grows past the limit, however
// the records fall, and a record longer than the cut is written cut.
TEST(FileLoggerWriter, LongRecordsNeitherCarryAFilePastTheLimitNorGoInWhole) {
  Fixture f;
  auto s = f.settings();
  s.max_file_size = 1000;
  s.keep_files = 100;
  FileLogger::Options options;
  options.writer = s;
  options.clock = f.clock.clock();
  options.max_message_bytes = 400;
  FileLogger logger(std::move(options));
  for (int i = 0; i < 10; ++i) logger.log(record(std::string(300, static_cast<char>('a' + i))));
  // 2,000 bytes of two-byte characters: the cut falls inside one.
  std::string wide;
  for (int i = 0; i < 1000; ++i) wide += "\xc3\xa9";
  logger.log(record(wide));
  ASSERT_TRUE(logger.shutdown(5s));

  std::string all;
  for (const auto& entry : fs::directory_iterator(f.dir.path())) {
    EXPECT_LE(fs::file_size(entry.path()), s.max_file_size) << entry.path();
    for (const auto& line : lines_of(entry.path())) all += line + "\n";
  }
  for (int i = 0; i < 10; ++i) EXPECT_NE(all.find(std::string(300, static_cast<char>('a' + i))), std::string::npos);
  std::string kept;
  for (int i = 0; i < 200; ++i) kept += "\xc3\xa9";
  EXPECT_NE(all.find(": " + kept + " [1600 more bytes cut] (src/lib.rs:7)"), std::string::npos);
  EXPECT_EQ(cut_message("short", 400), "short");
  EXPECT_EQ(cut_message("\xc3\xa9\xc3\xa9", 3), "\xc3\xa9 [2 more bytes cut]");
}

TEST(FileLoggerWriter, EntryWrittenAfterMidnightGoesToTheNewDay) {
  Fixture f;
  const TimePoint before_midnight = std::chrono::sys_days{std::chrono::year{2025} / 3 / 14} + 23h +
                                    59min + 59s + 999ms;
  f.clock.set(before_midnight);
  auto s = f.settings();
  auto logger = f.logger(s);
  logger->log(record("first"));
  // The next record is logged before midnight, but its writer only sees it
  // after: the writer's clock is a step ahead.
  ASSERT_TRUE(logger->shutdown(5s));
  s.clock = [] { return std::chrono::sys_days{std::chrono::year{2025} / 3 / 15} + 1ms; };
  auto late = f.logger(s);
  late->log(record("late"));
  ASSERT_TRUE(late->shutdown(5s));

  auto new_day = lines_of(f.dir.path() / "velmora-studio-2025-03-15.log");
  ASSERT_EQ(new_day.size(), 1u);
  EXPECT_TRUE(new_day[0].starts_with("2025-03-14 23:59:59.999 [INFO] velmora_studio_lib: late"))
      << new_day[0];
  EXPECT_EQ(lines_of(f.dir.path() / "velmora-studio-2025-03-14.log").size(), 1u);
}

TEST(FileLoggerWriter, KeepsTheSevenNewestLogFiles) {
  Fixture f;
  const auto now = fs::file_time_type::clock::now();
  for (int i = 0; i < 10; ++i) {
    const fs::path p = f.dir.path() / ("velmora-studio-2025-01-0" + std::to_string(i) + ".log");
    std::ofstream(p) << "old\n";
    fs::last_write_time(p, now - std::chrono::hours(100 - i));
  }
  const fs::path foreign = f.dir.path() / "notes.txt";
  std::ofstream(foreign) << "keep me\n";
  fs::last_write_time(foreign, now - std::chrono::hours(1000));
  // Things named like old log files that are no log file of ours: the
  // cleaning neither removes them nor counts them among the seven.
  using corvane::testing::Hostile;
  std::vector<std::unique_ptr<corvane::testing::HostilePlacement>> strangers;
  for (const Hostile kind : {Hostile::Fifo, Hostile::LinkToDevZero, Hostile::Directory, Hostile::Socket,
                             Hostile::DanglingLink}) {
    strangers.push_back(std::make_unique<corvane::testing::HostilePlacement>(
        kind, f.dir.path() / ("velmora-studio-2024-12-0" + std::to_string(static_cast<int>(kind)) + ".log")));
  }

  // Links named like old logs, to files kept elsewhere: one newer than every
  // log here, one older. Whatever their targets' times, they are the
  // user's, neither counted nor removed.
  corvane::testing::TempDir elsewhere;
  std::vector<fs::path> links;
  for (const auto& [name, age] : {std::pair{"velmora-studio-2024-11-01.log", std::chrono::hours(0)},
                                  std::pair{"velmora-studio-2024-11-02.log", std::chrono::hours(5000)}}) {
    const fs::path target = elsewhere.path() / name;
    std::ofstream(target) << "kept elsewhere\n";
    fs::last_write_time(target, now - age);
    links.push_back(f.dir.path() / name);
    fs::create_symlink(target, links.back());
  }

  auto logger = f.logger(f.settings());
  logger->log(record("today"));
  ASSERT_TRUE(logger->shutdown(5s));

  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(f.dir.path())) names.insert(e.path().filename().string());
  EXPECT_TRUE(names.count("notes.txt"));
  EXPECT_TRUE(names.count("velmora-studio-2025-03-14.log"));
  for (const auto& stranger : strangers) {
    EXPECT_TRUE(names.count(stranger->path().filename().string())) << stranger->path();
  }
  for (const auto& link : links) EXPECT_TRUE(fs::is_symlink(fs::symlink_status(link))) << link;
  // Seven log files, the foreign one, the strangers and the links.
  EXPECT_EQ(names.size(), 8u + strangers.size() + links.size());
  for (int i = 0; i <= 3; ++i) {
    EXPECT_FALSE(names.count("velmora-studio-2025-01-0" + std::to_string(i) + ".log")) << i;
  }
}

TEST(FileLoggerWriter, AFloodOfRecordsKeepsTheDaysFirstFile) {
  Fixture f;
  auto s = f.settings();
  s.max_file_size = 80;  // one line fills a file
  s.buffer_size = 1;
  auto logger = f.logger(s);
  logger->log(record("start-up"));
  for (int i = 0; i < 20; ++i) logger->log(record("flood " + std::to_string(i)));
  ASSERT_TRUE(logger->shutdown(5s));

  std::string others;
  size_t files = 0;
  for (const auto& e : fs::directory_iterator(f.dir.path())) {
    ++files;
    if (e.path() != f.day_file(0)) others += lines_of(e.path()).at(0) + "\n";
  }
  EXPECT_EQ(files, 7u);
  EXPECT_EQ(lines_of(f.day_file(0)).size(), 1u);
  EXPECT_NE(lines_of(f.day_file(0)).at(0).find("start-up"), std::string::npos);
  EXPECT_NE(others.find("flood 19"), std::string::npos) << others;
}

TEST(FileLoggerWriter, IdleLinesReachTheFileWithinAFlushInterval) {
  Fixture f;
  auto logger = f.logger(f.settings());
  logger->log(record("soon"));
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (lines_of(f.day_file()).empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(lines_of(f.day_file()).size(), 1u);
}

TEST(FileLoggerQueue, FullQueueDropsAndWarnsEveryHundred) {
  Fixture f;
  auto logger = f.logger(f.settings(), nullptr, /*capacity=*/0);
  ::testing::internal::CaptureStderr();
  for (int i = 0; i < 250; ++i) logger->log(record("x"));
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(logger->dropped_entries(), 250u);
  EXPECT_EQ(err,
            "Warning: 100 log messages dropped due to full buffer\n"
            "Warning: 200 log messages dropped due to full buffer\n");
}

// The warning of dropped records is told by the thread that logs (the
// window's own among them): a standard error that takes nothing now (a
// terminal stopped with Ctrl-S) holds no such thread: the warning goes out
// as the echo's lines do, left out and counted while it cannot.
TEST(FileLoggerQueue, TheDropWarningHoldsNoThreadWhileStandardErrorTakesNothing) {
  Fixture f;
  std::optional<FdCapture> err;
  err.emplace(STDERR_FILENO, FdCapture::Kind::Terminal, FdCapture::Start::OutputStopped);
  auto logger = f.logger(f.settings(), nullptr, /*capacity=*/0);
  std::promise<void> logged;
  auto done = logged.get_future();
  std::thread logging([&] {
    for (int i = 0; i < 250; ++i) logger->log(record("x"));
    logged.set_value();
  });
  const bool held = done.wait_for(5s) != std::future_status::ready;
  err->resume();  // lets a held thread go on
  logging.join();
  EXPECT_FALSE(held) << "the thread that logs was held by the stopped terminal";
  // The warnings the terminal could not take are counted, the count told
  // once it takes output again.
  const bool told = err->wait_for("2 log lines were not echoed: standard error could not take them", 2s);
  const std::string text = err->stop();
  err.reset();
  EXPECT_EQ(logger->dropped_entries(), 250u);
  EXPECT_TRUE(told) << text;
}

// Whatever stands at the name of today's log file where no file we may
// append to is (a named pipe would hold the writer for the whole session, a
// device take the log, a dangling link have a file made wherever it
// points, a file we may not write, such as one left by a run as another
// user, refuse every entry of the day), the day's log goes on in its next
// file and the thing in the way is left as it is.
TEST(FileLoggerWriter, TheLogGoesOnPastWhateverStandsAtTodaysName) {
  using corvane::testing::Hostile;
  for (const Hostile kind : {Hostile::Fifo, Hostile::LinkToDevZero, Hostile::Directory, Hostile::Socket,
                             Hostile::DanglingLink, Hostile::ReadOnlyFile}) {
    const auto& named = corvane::testing::hostile_kinds()[static_cast<size_t>(kind)];
    SCOPED_TRACE(named.name);
    // The writer thread starts below and keeps these credentials: as root
    // it would write the read-only file anyway.
    corvane::testing::WithoutFileOverrides as_its_user;
    Fixture f;
    corvane::testing::HostilePlacement placed(kind, f.day_file(0));
    const auto before = fs::symlink_status(f.day_file(0)).type();
    corvane::testing::expect_returns_within(
        [&] {
          auto logger = f.logger(f.settings());
          logger->log(record("first"));
          logger->log(record("second"));
          EXPECT_TRUE(logger->shutdown(5s));
        },
        named.name);
    const auto lines = lines_of(f.day_file(1));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[1].find("second"), std::string::npos);
    EXPECT_EQ(fs::symlink_status(f.day_file(0)).type(), before);
    if (kind == Hostile::DanglingLink) {
      EXPECT_FALSE(fs::exists(placed.target()));
    }
    if (kind == Hostile::ReadOnlyFile) {
      EXPECT_EQ(placed.mode(), 0444u);
      EXPECT_EQ(fs::file_size(f.day_file(0)), 0u);
    }
  }
}

// A day's file that the user made a second name of another file (a link to
// a log kept elsewhere, a hard link) is written through, but that file's
// mode is its owner's choice: it is left as it was.
TEST(FileLoggerWriter, ALinkedDaysFileKeepsTheModeOfWhatItNames) {
  for (const bool hard : {false, true}) {
    SCOPED_TRACE(hard ? "hard link" : "symbolic link");
    Fixture f;
    const fs::path elsewhere = f.dir.path() / "shared" / "studio.log";
    fs::create_directories(elsewhere.parent_path());
    std::ofstream(elsewhere) << "kept elsewhere\n";
    fs::permissions(elsewhere, fs::perms(0644));
    if (hard) {
      fs::create_hard_link(elsewhere, f.day_file(0));
    } else {
      fs::create_symlink(elsewhere, f.day_file(0));
    }
    auto logger = f.logger(f.settings());
    logger->log(record("through the link"));
    ASSERT_TRUE(logger->shutdown(5s));
    const auto lines = lines_of(elsewhere);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[1].find("through the link"), std::string::npos);
    EXPECT_EQ(fs::status(elsewhere).permissions(), fs::perms(0644));
  }
}

// When the open file fills, the numbered names that hold something we may
// not append to are passed over like full files; once no name is left the
// entry is reported lost, and nothing ever waits on a pipe on the way.
TEST(FileLoggerWriter, RotationPassesOverWhateverStandsAtNumberedNames) {
  using corvane::testing::Hostile;
  corvane::testing::WithoutFileOverrides as_its_user;
  Fixture f;
  auto s = f.settings();
  s.max_file_size = 64;  // one line fills a file
  s.buffer_size = 1;
  s.max_numbered_files = 4;
  s.keep_files = 100;
  corvane::testing::HostilePlacement pipe(Hostile::Fifo, f.day_file(1));
  corvane::testing::HostilePlacement dangling(Hostile::DanglingLink, f.day_file(2));
  corvane::testing::HostilePlacement read_only(Hostile::ReadOnlyFile, f.day_file(3));
  std::string err;
  corvane::testing::expect_returns_within(
      [&] {
        ::testing::internal::CaptureStderr();
        auto logger = f.logger(s);
        for (int i = 0; i < 3; ++i) logger->log(record("entry number " + std::to_string(i) + " padded out"));
        EXPECT_TRUE(logger->shutdown(5s));
        err = ::testing::internal::GetCapturedStderr();
      },
      "rotation past a pipe");
  ASSERT_EQ(lines_of(f.day_file(4)).size(), 1u);
  EXPECT_NE(lines_of(f.day_file(4))[0].find("entry number 1"), std::string::npos);
  EXPECT_EQ(err, "Failed to write log entry: Unable to find available log file name\n");
  EXPECT_FALSE(fs::exists(dangling.target()));
  EXPECT_EQ(fs::file_size(f.day_file(3)), 0u);
}

using corvane::testing::FileSizeLimit;

// A write refused for a while loses only the entry whose write failed, and
// says so; the entries buffered behind it are written once there is room,
// and no line is left cut or joined to the next.
TEST(FileLoggerWriter, AWriteThatFailsLosesOnlyItsEntryReportedAndTearsNoLine) {
  struct Case {
    const char* name;
    bool room_comes_back;
  };
  for (const Case c : {Case{"the room comes back", true}, Case{"the room never comes back", false}}) {
    SCOPED_TRACE(c.name);
    Fixture f;
    auto s = f.settings();
    s.buffer_size = 1024;                      // ten lines, written together
    s.flush_interval = std::chrono::hours(1);  // only a full buffer and the end write
    // Lines of 100 bytes: "<time> [INFO] velmora_studio_lib: record NN xxx... (src/lib.rs:7)\n".
    auto message = [](int i) {
      std::string m = "record " + std::string(i < 10 ? "0" : "") + std::to_string(i) + " ";
      return m + std::string(100 - 51 - 16 - m.size(), 'x');
    };
    constexpr int kRecords = 40;
    std::string reports;
    {
      FdCapture err(STDERR_FILENO);
      FileSizeLimit limit(1550);  // the second buffer's write is cut in its sixth line
      auto logger = f.logger(s);
      for (int i = 0; i < 25; ++i) logger->log(record(message(i)));
      ASSERT_TRUE(err.wait_for("Failed to write log entry"));
      if (c.room_comes_back) limit.lift();
      for (int i = 25; i < kRecords; ++i) logger->log(record(message(i)));
      ASSERT_TRUE(logger->shutdown(5s));
      reports = err.stop();
    }

    const std::regex whole(R"(2025-03-14 09:26:53\.042 \[INFO\] velmora_studio_lib: record (\d\d) x+ \(src/lib\.rs:7\))");
    std::set<int> written;
    for (const auto& line : lines_of(f.day_file())) {
      std::smatch m;
      ASSERT_TRUE(std::regex_match(line, m, whole)) << "a torn line: " << line;
      EXPECT_TRUE(written.insert(std::stoi(m[1])).second) << line;
    }
    std::size_t lost = 0;
    std::istringstream report_lines(reports);
    for (std::string line; std::getline(report_lines, line); ++lost) {
      EXPECT_EQ(line, "Failed to write log entry: File too large");
    }
    EXPECT_GE(lost, 1u);
    EXPECT_EQ(written.size() + lost, static_cast<std::size_t>(kRecords)) << reports;
    if (c.room_comes_back) {
      EXPECT_EQ(lost, 1u);  // the entry the limit cut
      EXPECT_TRUE(written.count(kRecords - 1));
    }
  }
}

// Two instances of the app (a second one started before the first has
// noticed it) write the same day's file at once: every line of both arrives
// whole, none written over by the other.
TEST(FileLoggerWriter, TwoWritersOnOneDaysFileLoseAndTearNoLine) {
  Fixture f;
  auto s = f.settings();
  s.buffer_size = 512;  // many flushes from each side
  auto first = f.logger(s);
  auto second = f.logger(s);
  constexpr int kEach = 2000;
  std::thread other([&] {
    for (int i = 0; i < kEach; ++i) second->log(record("second " + std::to_string(i)));
  });
  for (int i = 0; i < kEach; ++i) first->log(record("first " + std::to_string(i)));
  other.join();
  ASSERT_TRUE(first->shutdown(5s));
  ASSERT_TRUE(second->shutdown(5s));

  std::set<std::string> seen;
  for (const auto& line : lines_of(f.day_file(0))) {
    const auto start = line.find(": ");
    const auto end = line.rfind(" (src/lib.rs:7)");
    ASSERT_TRUE(start != std::string::npos && end != std::string::npos && line.starts_with("2025-03-14 "))
        << line;
    EXPECT_TRUE(seen.insert(line.substr(start + 2, end - start - 2)).second) << line;
  }
  EXPECT_EQ(seen.size(), 2u * kEach);
  EXPECT_FALSE(fs::exists(f.day_file(1)));
}

TEST(FileLoggerShutdown, QueuedRecordsAreWrittenBeforeExit) {
  Fixture f;
  auto s = f.settings();
  s.flush_interval = std::chrono::hours(1);  // only the shutdown flushes
  auto logger = f.logger(s);
  for (int i = 0; i < 2000; ++i) logger->log(record("line " + std::to_string(i)));
  ASSERT_TRUE(logger->shutdown(5s));
  auto lines = lines_of(f.day_file());
  ASSERT_EQ(lines.size(), 2000u);
  EXPECT_NE(lines.back().find("line 1999"), std::string::npos);
  logger->log(record("after shutdown"));  // dropped, not a crash
}

TEST(FileLoggerEvents, ShowsLinesAndGuardsAgainstReentry) {
  Fixture f;
  auto logger = f.logger(f.settings());
  auto app = testing::install_app_handle();
  // Sending an event logs a record of its own, as the real shell may.
  app->on_emit([&](const testing::FakeAppHandle::Emitted& e) {
    logger->log(record("emitted " + e.event, Level::Debug));
  });
  // The handle stays installed for the rest of the process; its hook must
  // not outlive this test's logger, which later tests' events would reach.
  struct ForgetHook {
    std::shared_ptr<testing::FakeAppHandle> app;
    ~ForgetHook() { app->on_emit({}); }
  } forget{app};
  logger->log(record("hello"));
  logger->log(record("Starting Corvane gRPC server..."));
  ASSERT_TRUE(logger->shutdown(5s));

  std::vector<std::string> shown;
  for (const auto& e : app->emitted(kLogLineEvent)) shown.push_back(e.payload.get<std::string>());
  EXPECT_EQ(shown, (std::vector<std::string>{"hello", "Starting Corvane gRPC server..."}));
  ASSERT_EQ(app->emitted("backend:step-complete").size(), 1u);
  EXPECT_EQ(app->emitted("backend:step-complete")[0].payload, "Starting environment manager");

  // The inner records are written, but not shown again.
  std::string all;
  for (const auto& l : lines_of(f.day_file())) all += l + "\n";
  EXPECT_NE(all.find("emitted backend:log-line"), std::string::npos);
  EXPECT_NE(all.find("emitted backend:step-complete"), std::string::npos);
}

TEST(FileLoggerEvents, NoWriterMeansNoEventsAndNoFiles) {
  corvane::testing::TempDir dir;
  auto app = testing::install_app_handle();
  FileLogger::Options options;
  options.show = startup::show_log_message;
  FileLogger logger(std::move(options));
  EXPECT_FALSE(logger.enabled(Level::Error, "x"));
  logger.log(record("Starting Corvane gRPC server..."));
  EXPECT_TRUE(app->emitted().empty());
}

TEST(FileLoggerExport, RecordsCarryTheirAttributesInOrder) {
  auto processor = std::make_unique<RecordingProcessor>();
  RecordingProcessor* seen = processor.get();
  std::vector<std::unique_ptr<otlp::LogProcessor>> processors;
  processors.push_back(std::move(processor));
  auto provider = otlp::LoggerProvider::create(std::move(processors));

  Fixture f;
  auto logger = f.logger(f.settings(), provider->logger(kOtlpScope));
  ::testing::internal::CaptureStdout();
  logger->log(record("first", Level::Error));
  logger->log(record("no location", Level::Debug, "corvane::db", "", 0));
  logger->log(record("trace", Level::Trace));
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(out,
            "2025-03-14 09:26:53.042 [ERROR] velmora_studio_lib: first\n"
            "2025-03-14 09:26:53.042 [DEBUG] corvane::db: no location\n");

  ASSERT_EQ(seen->records.size(), 2u);
  const auto& first = seen->records[0];
  EXPECT_EQ(first.scope.name, "velmora-studio");
  EXPECT_EQ(first.record.body, "first");
  EXPECT_EQ(first.record.severity_number, 17);
  EXPECT_EQ(first.record.severity_text, "ERROR");
  std::vector<std::string> keys;
  for (const auto& a : first.record.attributes) keys.push_back(a.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"service.version", "dataset", "message_sequence",
                                            "session_id", "device_id", "device_id_failed",
                                            "module_path", "file", "line"}));
  EXPECT_EQ(std::get<std::string>(first.record.attributes[0].value), "0.0.60");
  EXPECT_EQ(std::get<int64_t>(first.record.attributes[2].value), 0);
  EXPECT_EQ(std::get<std::string>(first.record.attributes[3].value), "unknown");
  EXPECT_EQ(std::get<std::string>(first.record.attributes[4].value), "unknown");
  EXPECT_TRUE(std::get<bool>(first.record.attributes[5].value));
  EXPECT_EQ(std::get<int64_t>(first.record.attributes[8].value), 7);

  const auto& second = seen->records[1];
  EXPECT_EQ(second.record.severity_number, 5);
  EXPECT_EQ(std::get<int64_t>(second.record.attributes[2].value), 1);
  EXPECT_EQ(second.record.attributes.size(), 7u);  // no file, no line
}

// The echo on standard output reaches its reader as each record is logged,
// whatever standard output is (a pipe, a file, a journal), each line whole
// when several threads log at once. The reader keeps up: each thread logs
// its next record once its last one has arrived, so the pipe never fills
// and no echo is left out.
TEST(FileLoggerEcho, EachRecordsEchoIsWrittenWholeWhenLogged) {
  struct Case {
    const char* name;
    bool to_file;
    FdCapture::Kind kind;
  };
  for (const Case c : {Case{"a pipe", false, FdCapture::Kind::Pipe}, Case{"a socket", false, FdCapture::Kind::Socket},
                       Case{"a file", true, FdCapture::Kind::Pipe}}) {
    SCOPED_TRACE(c.name);
    Fixture f;
    Export exported;
    const fs::path out_file = f.dir.path() / "stdout.txt";
    std::optional<FdCapture> pipe_out;
    int saved = -1;
    std::fflush(nullptr);
    if (c.to_file) {
      const int fd = ::open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      saved = ::dup(STDOUT_FILENO);
      ::dup2(fd, STDOUT_FILENO);
      ::close(fd);
    } else {
      pipe_out.emplace(STDOUT_FILENO, c.kind);
    }
    auto output = [&] {
      if (!c.to_file) return pipe_out->text();
      std::ifstream in(out_file);
      return std::string(std::istreambuf_iterator<char>(in), {});
    };
    // Within a second of its record's logging, a line has reached the
    // reader: stdio would have held it back for good.
    auto arrives = [&](std::size_t lines) {
      const auto deadline = std::chrono::steady_clock::now() + 1s;
      while (static_cast<std::size_t>(std::ranges::count(output(), '\n')) < lines) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(5ms);
      }
      return true;
    };
    auto seen = [&](const std::string& fragment) {
      if (!c.to_file) return pipe_out->wait_for(fragment, 1s);
      const auto deadline = std::chrono::steady_clock::now() + 1s;
      while (output().find(fragment) == std::string::npos) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(2ms);
      }
      return true;
    };

    auto logger = f.logger(f.settings(), exported.logger());
    logger->log(record("the first record"));
    const bool first_arrived = arrives(1);
    constexpr int kThreads = 4, kEach = 50;
    std::atomic<int> late{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        // Longer than a pipe writes at once.
        for (int i = 0; i < kEach; ++i) {
          const std::string name = "t" + std::to_string(t) + " " + std::to_string(i) + " ";
          logger->log(record(name + std::string(6000, 'y')));
          if (!seen(": " + name)) ++late;
        }
      });
    }
    for (auto& thread : threads) thread.join();
    const bool last_arrived = arrives(1 + kThreads * kEach);
    const std::string text = output();
    ASSERT_TRUE(logger->shutdown(5s));
    if (c.to_file) {
      std::fflush(nullptr);
      ::dup2(saved, STDOUT_FILENO);
      ::close(saved);
    }
    pipe_out.reset();

    EXPECT_TRUE(first_arrived);
    EXPECT_TRUE(last_arrived);
    EXPECT_EQ(late.load(), 0);
    const std::regex whole(R"(2025-03-14 09:26:53\.042 \[INFO\] velmora_studio_lib: (the first record|t\d \d+ y{6000}))");
    std::size_t lines = 0;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line); ++lines) {
      EXPECT_TRUE(std::regex_match(line, whole)) << line.substr(0, 120);
    }
    EXPECT_EQ(lines, 1u + kThreads * kEach);
  }
}

// A reader that cannot take the echo now (a pipe nobody reads, as
// `velmora-studio | less` scrolled back; a socket of a paused journal
// reader; a terminal paused with Ctrl-S or hung) holds no thread that logs,
// the window's main thread among them. Each echo it cannot take is left
// out, never half of it, and once the reader takes output again the next
// echo that goes out is preceded by one line with how many were left out;
// the file and the export keep every record.
TEST(FileLoggerEcho, AReaderThatTakesNothingNowHoldsNoThreadThatLogs) {
  using Kind = FdCapture::Kind;
  using Start = FdCapture::Start;
  struct Case {
    const char* name;
    Kind kind;
    Start start;
  };
  for (const Case c : {Case{"a pipe nobody reads", Kind::Pipe, Start::Unread},
                       Case{"a socket nobody reads", Kind::Socket, Start::Unread},
                       Case{"a terminal paused with Ctrl-S", Kind::Terminal, Start::OutputStopped},
                       Case{"a terminal nobody reads", Kind::Terminal, Start::Unread}}) {
    SCOPED_TRACE(c.name);
    Fixture f;
    Export exported;
    std::optional<FdCapture> out;
    out.emplace(STDOUT_FILENO, c.kind, c.start);
    auto logger = f.logger(f.settings(), exported.logger());
    // Short lines and lines longer than a pipe takes at once; together far
    // more than any of the readers holds.
    auto message = [](int i) { return "r" + std::to_string(i) + " " + std::string(i % 3 == 1 ? 6000 : 100, 'y'); };
    constexpr int kRecords = 3000;
    std::promise<void> all_logged;
    auto logged = all_logged.get_future();
    std::thread logging([&] {
      for (int i = 0; i < kRecords; ++i) logger->log(record(message(i)));
      all_logged.set_value();
    });
    const bool returned = logged.wait_for(5s) == std::future_status::ready;
    out->resume();  // a thread still held in a write goes on from here
    logging.join();

    // The reader takes output again: a record logged from now on reaches it
    // (once what went out half is whole, if anything did).
    int next = kRecords;
    bool arrived = false;
    for (const auto deadline = std::chrono::steady_clock::now() + 5s;
         !arrived && std::chrono::steady_clock::now() < deadline; ++next) {
      logger->log(record(message(next)));
      arrived = out->wait_for(": " + message(next) + "\n", 100ms);
    }
    const bool written = logger->shutdown(5s);
    logger.reset();
    const std::string text = out->stop();
    out.reset();
    // Only now: what the test reports while standard output is captured
    // would land among the lines.
    EXPECT_TRUE(returned) << "the thread that logs waited for standard output";
    EXPECT_TRUE(arrived);
    ASSERT_TRUE(written);

    // Every line whole, in the order logged; a count of lines left out
    // stands right before the next line that went out and says how many
    // were left out since the last.
    const std::regex echoed(R"(2025-03-14 09:26:53\.042 \[INFO\] velmora_studio_lib: r(\d+) (y+))");
    const std::regex left_out(
        R"(2025-03-14 09:26:53\.042 \[WARN\] velmora_studio_lib::file_logger: (\d+) log lines? (was|were) not echoed: standard output could not take (it|them))");
    int last = -1;
    long told = -1;  // the count just read, not yet followed by a line
    std::size_t notices = 0;
    std::istringstream in(text);
    std::smatch m;
    for (std::string line; std::getline(in, line);) {
      if (std::regex_match(line, m, left_out)) {
        EXPECT_EQ(told, -1) << "two counts in a row";
        told = std::stol(m[1]);
        ++notices;
      } else if (std::regex_match(line, m, echoed)) {
        const int i = std::stoi(m[1]);
        EXPECT_EQ(m[2].length(), i % 3 == 1 ? 6000u : 100u) << "record " << i;
        EXPECT_EQ(i, last + 1 + std::max(told, 0L)) << "after record " << last;
        last = i;
        told = -1;
      } else {
        ADD_FAILURE() << "a torn line: " << line.substr(0, 120);
      }
    }
    EXPECT_TRUE(text.ends_with("\n"));
    EXPECT_EQ(last, next - 1) << "the record that arrived is the last line";
    EXPECT_GE(notices, 1u);
    EXPECT_EQ(lines_of(f.day_file()).size(), static_cast<std::size_t>(next));
    EXPECT_EQ(exported.seen->size(), static_cast<std::size_t>(next));
  }
}

// A burst that the reader could not take whole leaves the last echo it took
// half and the lines it left out untold. Once the reader takes output again
// and the app logs nothing more (it idles after the burst, or is about to
// exit), that line is finished and the count told within moments, not only
// when some later record happens to go out.
TEST(FileLoggerEcho, WhatABurstLeftHalfIsFinishedWhileTheAppIdles) {
  using Kind = FdCapture::Kind;
  struct Case {
    const char* name;
    Kind kind;
  };
  for (const Case c : {Case{"a pipe", Kind::Pipe}, Case{"a socket", Kind::Socket}, Case{"a terminal", Kind::Terminal}}) {
    SCOPED_TRACE(c.name);
    Fixture f;
    Export exported;
    std::optional<FdCapture> out;
    out.emplace(STDOUT_FILENO, c.kind, FdCapture::Start::Unread);
    auto logger = f.logger(f.settings(), exported.logger());
    constexpr int kRecords = 100;
    // Longer than a pipe or a terminal takes at once: one of them goes out
    // in part when the reader's room ends.
    for (int i = 0; i < kRecords; ++i) logger->log(record("r" + std::to_string(i) + " " + std::string(6000, 'y')));
    out->resume();
    const bool told = out->wait_for("not echoed", 2s);
    std::this_thread::sleep_for(200ms);
    const std::string text = out->text();
    ASSERT_TRUE(logger->shutdown(5s));
    logger.reset();
    out.reset();

    EXPECT_TRUE(told) << "the count of the lines left out was not told";
    EXPECT_TRUE(text.ends_with("\n")) << "a line stays half: ..." << text.substr(text.size() - std::min<std::size_t>(text.size(), 80));
    const std::regex echoed(R"(2025-03-14 09:26:53\.042 \[INFO\] velmora_studio_lib: r(\d+) y{6000})");
    const std::regex left_out(
        R"(2025-03-14 09:26:53\.042 \[WARN\] velmora_studio_lib::file_logger: (\d+) log lines? (was|were) not echoed: standard output could not take (it|them))");
    long accounted = 0;
    std::istringstream in(text);
    std::smatch m;
    for (std::string line; std::getline(in, line);) {
      if (std::regex_match(line, m, left_out)) {
        accounted += std::stol(m[1]);
      } else if (std::regex_match(line, m, echoed)) {
        ++accounted;
      } else {
        ADD_FAILURE() << "a torn line: " << line.substr(0, 120);
      }
    }
    EXPECT_EQ(accounted, kRecords) << "every record echoed or counted";
  }
}

// The program's own lines go to standard output or standard error as the
// echo goes, left out and counted while their stream takes nothing. The
// count stands on the stream that could not take them, and names that
// stream: the other one may have taken every line meanwhile.
TEST(FileLoggerEcho, TheCountOfLinesLeftOutNamesTheStreamThatCouldNotTakeThem) {
  struct Case {
    const char* name;
    int fd;
    void (FileLogger::*write)(std::string_view);
  };
  for (const Case c : {Case{"standard output", STDOUT_FILENO, &FileLogger::write_stdout_line},
                       Case{"standard error", STDERR_FILENO, &FileLogger::write_stderr_line}}) {
    SCOPED_TRACE(c.name);
    Fixture f;
    std::optional<FdCapture> out;
    out.emplace(c.fd, FdCapture::Kind::Pipe, FdCapture::Start::Unread);
    auto logger = f.logger(f.settings());
    // More than a pipe takes while nobody reads it.
    for (int i = 0; i < 40; ++i) ((*logger).*c.write)("line " + std::to_string(i) + " " + std::string(6000, 'z'));
    out->resume();
    const bool told = out->wait_for("not echoed", 2s);
    ASSERT_TRUE(logger->shutdown(5s));
    logger.reset();
    const std::string text = out->stop();
    out.reset();

    EXPECT_TRUE(told) << "the count of the lines left out was not told";
    const std::regex notice(R"(\[WARN\] velmora_studio_lib::file_logger: \d+ log lines? (was|were) not echoed: (.+) could not take (it|them))");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(text, m, notice)) << text.substr(text.size() - std::min<std::size_t>(text.size(), 200));
    EXPECT_EQ(m[2].str(), c.name);
  }
}

// Standard output and error are often one file (a terminal, `2>&1 |
// less`). A line standard output took only part of, left owed when its
// reader stalled, is finished before a line of standard error goes into
// that same file, instead of the line cutting it in two.
TEST(FileLoggerEcho, ALineOnStandardErrorWaitsForTheHalfLineOfStandardOutputInTheSameFile) {
  Fixture f;
  std::optional<FdCapture> out;
  out.emplace(STDOUT_FILENO, FdCapture::Kind::Pipe, FdCapture::Start::Unread);
  std::fflush(nullptr);
  const int saved_err = ::dup(STDERR_FILENO);
  ::dup2(STDOUT_FILENO, STDERR_FILENO);
  WriterSettings settings = f.settings();
  // No idle turn: only the lines below carry what is owed.
  settings.on_idle = [] {};
  auto logger = f.logger(settings);
  for (int i = 0; i < 40; ++i) logger->write_stdout_line("out " + std::to_string(i) + " " + std::string(10000, 'o'));
  out->resume();
  // The reader has taken all the pipe held (a line of three pieces went
  // out in part when it filled): the half line's rest is owed.
  for (std::size_t seen = 0; seen != out->text().size() || seen == 0;) {
    seen = out->text().size();
    std::this_thread::sleep_for(50ms);
  }
  logger->write_stderr_line("err line");
  logger->write_stdout_line("out last");
  logger->write_stderr_line("err last");
  ASSERT_TRUE(logger->shutdown(5s));
  logger.reset();
  ::dup2(saved_err, STDERR_FILENO);
  ::close(saved_err);
  const std::string text = out->stop();
  out.reset();

  const std::regex whole(
      R"(out \d+ o{10000}|out last|err line|err last|.*\[WARN\] velmora_studio_lib::file_logger: \d+ log lines? (was|were) not echoed: .*)");
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    EXPECT_TRUE(std::regex_match(line, whole)) << "a torn line: " << line.substr(0, 60) << "..."
                                               << line.substr(line.size() - std::min<std::size_t>(line.size(), 60));
  }
  EXPECT_TRUE(text.ends_with("\n"));
}

// A pipe or socket whose reader has gone ends the echo, not the app, even
// where nothing else has set the pipe's signal aside; the file and the
// export go on.
TEST(FileLoggerEcho, AReaderThatHasGoneEndsTheEchoNotTheApp) {
  for (const bool socket : {false, true}) {
    SCOPED_TRACE(socket ? "a socket" : "a pipe");
    Fixture f;
    EXPECT_EXIT(
        {
          std::signal(SIGPIPE, SIG_DFL);
          int ends[2];
          if ((socket ? ::socketpair(AF_UNIX, SOCK_STREAM, 0, ends) : ::pipe(ends)) != 0) std::_Exit(2);
          ::close(ends[0]);
          std::fflush(nullptr);
          ::dup2(ends[1], STDOUT_FILENO);
          Export exported;
          auto logger = f.logger(f.settings(), exported.logger());
          // More than stdio would have held back.
          constexpr std::size_t kRecords = 500;
          for (std::size_t i = 0; i < kRecords; ++i) logger->log(record("echoed into nothing " + std::to_string(i)));
          if (!logger->shutdown(5s)) std::_Exit(3);
          std::fflush(nullptr);
          const bool all_kept = lines_of(f.day_file()).size() == kRecords && exported.seen->size() == kRecords;
          std::_Exit(all_kept ? 0 : 4);
        },
        ::testing::ExitedWithCode(0), "");
  }
}

}  // namespace
}  // namespace velmora_studio_lib::file_logger

namespace velmora_studio_lib::file_logger {
namespace {

TEST(FileLoggerInstall, RecordsQueuedAtExitReachTheFile) {
  corvane::testing::TempDir dir;
  WriterSettings s;
  s.log_dir = dir.path();
  s.flush_interval = std::chrono::hours(1);  // nothing but the exit writes the file
  EXPECT_EXIT(
      {
        FileLogger::Options options;
        options.writer = s;
        if (!install(std::make_unique<FileLogger>(std::move(options)))) std::_Exit(3);
        for (int i = 0; i < 3000; ++i) CORVANE_INFO("velmora_studio_lib", "queued ", i);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  std::size_t lines = 0;
  std::string last;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    std::ifstream in(entry.path());
    for (std::string line; std::getline(in, line); ++lines) last = line;
  }
  EXPECT_EQ(lines, 3000u);
  EXPECT_NE(last.find("queued 2999"), std::string::npos) << last;
}

}  // namespace
}  // namespace velmora_studio_lib::file_logger
