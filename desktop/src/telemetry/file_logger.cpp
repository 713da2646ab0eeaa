#include "telemetry/file_logger.hpp"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <utility>
#include <vector>

#include "core/cells.hpp"
#include "core/version.hpp"
#include "fs/append_whole.hpp"
#include "fs/private_files.hpp"
#include "fs/regular_file.hpp"
#include "telemetry/otlp/logs.hpp"
#include "util/stderr_line.hpp"
#include "util/stdout_line.hpp"

namespace velmora_studio_lib::file_logger {
namespace fs = std::filesystem;
using corvane::log::Level;

namespace {

// Module paths of the libraries whose diagnostics may be routed into the
// facade and would only drown the application's own records.
constexpr std::array<std::string_view, 7> kNoisyPrefixes = {
    "grpc", "protobuf", "curl", "glib", "gdk", "gtk", "webkit",
};

// Set while this thread runs the steps that can lead to an event (and from
// there to another record): a record logged meanwhile is written and
// exported, but neither watched nor shown again.
thread_local bool t_showing_record = false;

std::tm utc_tm(TimePoint time) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  return tm;
}

std::string error_text(int error_number) { return std::strerror(error_number); }

constexpr mode_t kLogFileMode = 0600;

void print_write_failure(std::string_view error) {
  std::string line(kWriteFailedPrefix);
  line += error;
  line += '\n';
  std::fputs(line.c_str(), stderr);
}

// Lines buffered for a file: their text and where each entry's line ends.
struct BufferedLines {
  std::string text;
  std::vector<std::size_t> ends;
  bool empty() const { return ends.empty(); }
  void append(std::string_view line) {
    text.append(line);
    ends.push_back(text.size());
  }
};

// An append-only log file behind a write buffer of whole entries. A write
// the file system refuses part-way (a full disk) loses only the entry it
// cut, which is reported and whose first bytes are taken off the file again;
// the entries behind it stay buffered for the next write.
class LogFile {
 public:
  static corvane::Result<std::unique_ptr<LogFile>, std::string> open(const fs::path& path,
                                                                     std::size_t buffer_size) {
    // Something put at the name since it was chosen (a named pipe) must not
    // hold the writer.
    auto opened = corvane::files::open_regular_file(path.string(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC,
                                                    corvane::files::system_file_system(), kLogFileMode);
    if (!opened.ok()) return corvane::err(opened.error().to_string());
    const int fd = *opened;
    // The log is its user's alone, whatever the umask, also when an older
    // version made the file; a log kept elsewhere that the name links to is
    // left as it is.
    corvane::files::make_private(path.string());
    return std::unique_ptr<LogFile>(new LogFile(fd, buffer_size));
  }
  ~LogFile() {
    flush_all();
    ::close(fd_);
  }

  // Buffers the entry's line; the buffer is written first when the line
  // does not fit, and at once when the line alone fills it.
  void write(std::string_view line) {
    if (!buffer_.empty() && buffer_.text.size() + line.size() > capacity_) (void)flush();
    buffer_.append(line);
    if (buffer_.text.size() >= capacity_) (void)flush();
  }

  // Writes what is buffered. When the file takes only part of it, the entry
  // the write stopped in is lost and reported; false then.
  bool flush() {
    std::size_t done = 0;
    int error = 0;
    while (done < buffer_.text.size()) {
      const ssize_t n = ::write(fd_, buffer_.text.data() + done, buffer_.text.size() - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        error = errno;
        break;
      }
      done += static_cast<std::size_t>(n);
    }
    if (error == 0) {
      buffer_ = {};
      return true;
    }
    const auto cut = std::upper_bound(buffer_.ends.begin(), buffer_.ends.end(), done);
    const std::size_t cut_start = cut == buffer_.ends.begin() ? 0 : *(cut - 1);
    if (done > cut_start) corvane::files::take_back(fd_, done - cut_start);
    const std::size_t cut_end = *cut;
    buffer_.text.erase(0, cut_end);
    buffer_.ends.erase(buffer_.ends.begin(), cut + 1);
    for (auto& end : buffer_.ends) end -= cut_end;
    print_write_failure(error_text(error));
    return false;
  }

  // Writes everything buffered; each entry that cannot be written is lost
  // and reported.
  void flush_all() {
    while (!buffer_.empty() && !flush()) {
    }
  }

  // The entries not written yet, which then belong to no file.
  BufferedLines take_buffered() { return std::exchange(buffer_, {}); }
  // Entries another file could not take, written before any of this one's.
  void adopt(BufferedLines lines) { buffer_ = std::move(lines); }

 private:
  LogFile(int fd, std::size_t capacity) : fd_(fd), capacity_(capacity) { buffer_.text.reserve(capacity); }

  int fd_;
  std::size_t capacity_;
  BufferedLines buffer_;
};

int severity_number(Level level) {
  switch (level) {
    case Level::Error: return 17;
    case Level::Warn: return 13;
    case Level::Info: return 9;
    case Level::Debug: return 5;
    case Level::Trace: return 1;
  }
  return 1;
}

std::string text_or_unknown(const OnceCell<std::string>& cell) {
  const std::string* value = cell.get();
  return value ? *value : std::string("unknown");
}

std::atomic<FileLogger*> g_installed{nullptr};

// A pipe takes a write of up to PIPE_BUF bytes whole once it reports room.
constexpr std::size_t kPipePiece = PIPE_BUF;
// A terminal that reports room may have little of it (the kernel counts it
// in buffers of 256 bytes), and a line feed can become two bytes on the
// way: a write of 128 bytes fits.
constexpr std::size_t kTerminalPiece = 128;

// Why writing to standard output stopped: all of it taken, no room now, no
// reader or no standard output, standard output no longer a socket, or
// another failure.
enum class Took { All, NotNow, Gone, NotASocket, Failed };
struct Sent {
  std::size_t bytes = 0;
  Took took = Took::All;
  int error = 0;
};

// Writes as much of `text` to standard output as it takes without waiting.
// A socket is told not to wait; anything else is written in pieces of at
// most `piece` bytes, each only once standard output reports room for it
// (a piece of 0: as it is, for a file, which never makes a writer wait for
// a reader).
Sent send_without_waiting(int fd, std::string_view text, bool socket, std::size_t piece) {
  Sent sent;
  while (sent.bytes < text.size()) {
    const char* data = text.data() + sent.bytes;
    std::size_t size = text.size() - sent.bytes;
    ssize_t n = 0;
    if (socket) {
      n = ::send(fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    } else {
      if (piece != 0) {
        size = std::min(size, piece);
        pollfd ready{fd, POLLOUT, 0};
        const int polled = ::poll(&ready, 1, 0);
        if (polled < 0 && errno == EINTR) continue;
        if (polled <= 0) {
          sent.took = Took::NotNow;
          return sent;
        }
        if ((ready.revents & POLLNVAL) != 0) {
          sent.took = Took::Gone;
          sent.error = EBADF;
          return sent;
        }
        // Room, or an error condition (a pipe without reader) that the
        // write reports without waiting.
      }
      n = ::write(fd, data, size);
    }
    if (n > 0) {
      sent.bytes += static_cast<std::size_t>(n);
      continue;
    }
    const int error = n == 0 ? EAGAIN : errno;
    if (error == EINTR) continue;
    sent.error = error;
    sent.took = error == EAGAIN                    ? Took::NotNow
                : error == EPIPE || error == EBADF ? Took::Gone
                : error == ENOTSOCK                ? Took::NotASocket
                                                   : Took::Failed;
    return sent;
  }
  return sent;
}

}  // namespace

TimePoint system_now() { return std::chrono::system_clock::now(); }

std::string cut_message(std::string_view message, std::size_t max_bytes) {
  if (message.size() <= max_bytes) return std::string(message);
  std::size_t end = max_bytes;
  // Back to the start of a UTF-8 character, so the cut leaves valid text.
  while (end > 0 && (static_cast<unsigned char>(message[end]) & 0xC0) == 0x80) --end;
  std::string cut(message.substr(0, end));
  cut += " [";
  cut += std::to_string(message.size() - end);
  cut += " more bytes cut]";
  return cut;
}

std::string format_timestamp(TimePoint time) {
  const std::tm tm = utc_tm(time);
  const auto since_epoch = time.time_since_epoch();
  auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count() % 1000;
  if (millis < 0) millis += 1000;
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
  char out[40];
  std::snprintf(out, sizeof out, "%s.%03d", text, static_cast<int>(millis));
  return out;
}

std::string echo_line(const LogEntry& entry, TimePoint now) {
  std::string line = format_timestamp(now);
  line += " [";
  line += corvane::log::level_name(entry.level);
  line += "] ";
  line += entry.target;
  line += ": ";
  line += entry.message;
  return line;
}

// `stream`: the standard stream that could not take the lines ("standard
// output", "standard error"), which the count goes out on.
std::string not_echoed_text(uint64_t count, std::string_view stream) {
  return count == 1 ? "1 log line was not echoed: " + std::string(stream) + " could not take it"
                    : std::to_string(count) + " log lines were not echoed: " + std::string(stream) +
                          " could not take them";
}

std::string file_line(const LogEntry& entry) {
  std::string line = echo_line(entry, entry.timestamp);
  if (entry.file && entry.line) {
    line += " (" + *entry.file + ":" + std::to_string(*entry.line) + ")";
  }
  line += '\n';
  return line;
}

bool is_noisy_target(std::string_view target) {
  return std::any_of(kNoisyPrefixes.begin(), kNoisyPrefixes.end(),
                     [&](std::string_view prefix) { return target.starts_with(prefix); });
}

EntryQueue::EntryQueue(std::size_t capacity) : capacity_(capacity) {}

bool EntryQueue::try_send(std::optional<LogEntry> element) {
  {
    std::lock_guard lock(mutex_);
    if (closed_ || elements_.size() >= capacity_) return false;
    elements_.push_back(std::move(element));
  }
  ready_.notify_one();
  return true;
}

EntryQueue::Received EntryQueue::receive(std::chrono::milliseconds timeout,
                                         std::optional<LogEntry>& out) {
  std::unique_lock lock(mutex_);
  if (!ready_.wait_for(lock, timeout, [&] { return !elements_.empty() || closed_; })) {
    return Received::Timeout;
  }
  if (elements_.empty()) return Received::Disconnected;
  out = std::move(elements_.front());
  elements_.pop_front();
  return Received::Element;
}

void EntryQueue::close_senders() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  ready_.notify_all();
}

void writer_thread(std::shared_ptr<EntryQueue> queue, WriterSettings s) {
  std::unique_ptr<LogFile> file;
  std::string open_date;
  uint64_t open_size = 0;
  // Entries the file left at a switch could not take yet: they go first
  // into the next one.
  BufferedLines carried;
  auto last_flush = std::chrono::steady_clock::now();

  for (;;) {
    std::optional<LogEntry> element;
    const auto received = queue->receive(s.poll_interval, element);
    if (received == EntryQueue::Received::Disconnected ||
        (received == EntryQueue::Received::Element && !element)) {
      if (file) file->flush_all();
      return;
    }
    if (received == EntryQueue::Received::Element) {
      const TimePoint now = s.clock();
      const std::string today = utc_date(now);
      const std::string line = file_line(*element);
      // The bytes still in the write buffer count, so that one long record
      // cannot carry a file past the limit.
      const bool switch_needed =
          today != open_date || (file && open_size > 0 && open_size + line.size() > s.max_file_size);
      if (switch_needed && file) {
        // A failed write loses only the entry it cut; the others move on
        // with the switch instead of holding it up.
        (void)file->flush();
        carried = file->take_buffered();
        file.reset();
      }
      if (!file) {
        auto chosen = choose_file(s.log_dir, now, s.max_numbered_files, s.max_file_size,
                                  line.size() + carried.text.size());
        auto opened = chosen ? LogFile::open(*chosen, s.buffer_size)
                             : corvane::Result<std::unique_ptr<LogFile>, std::string>(
                                   corvane::err(chosen.error()));
        if (!opened) {
          // This entry and any carried over are lost, each reported.
          for (std::size_t i = 0; i <= carried.ends.size(); ++i) print_write_failure(opened.error());
          carried = {};
        } else {
          file = std::move(*opened);
          open_date = today;
          std::error_code ec;
          open_size = fs::file_size(*chosen, ec);
          if (ec) open_size = 0;
          open_size += carried.text.size();
          file->adopt(std::exchange(carried, {}));
          remove_old_files(s.log_dir, s.keep_files, now);
        }
      }
      if (file) {
        file->write(line);
        open_size += line.size();
      }
    }
    if (std::chrono::steady_clock::now() - last_flush >= s.flush_interval) {
      if (file) (void)file->flush();
      last_flush = std::chrono::steady_clock::now();
    }
    if (received == EntryQueue::Received::Timeout && s.on_idle) s.on_idle();
  }
}

FileLogger::FileLogger(Options options)
    : otlp_logger_(std::move(options.otlp_logger)),
      show_(std::move(options.show)),
      clock_(std::move(options.clock)),
      max_message_bytes_(options.max_message_bytes) {
  if (!options.writer) return;
  queue_ = std::make_shared<EntryQueue>(options.queue_capacity);
  // While the app idles, the echo finishes what a reader that stalled left
  // owed: no later record may come to carry it out.
  if (!options.writer->on_idle) {
    options.writer->on_idle = [this] {
      write_echo(echo_out_, {}, clock_());
      write_echo(echo_err_, {}, clock_());
    };
  }
  std::packaged_task<void()> task(
      [queue = queue_, settings = std::move(*options.writer)]() mutable {
        writer_thread(std::move(queue), std::move(settings));
      });
  writer_done_ = task.get_future();
  writer_ = std::thread(std::move(task));
}

FileLogger::~FileLogger() {
  otlp_logger_.reset();
  if (queue_ && !queue_->try_send(std::nullopt)) queue_->close_senders();
  std::lock_guard lock(shutdown_mutex_);
  if (writer_.joinable()) writer_.join();
}

bool FileLogger::shutdown(std::chrono::milliseconds max_wait) {
  if (!queue_) return true;
  queue_->close_senders();
  std::lock_guard lock(shutdown_mutex_);
  if (!writer_.joinable()) return true;
  if (writer_done_.wait_for(max_wait) != std::future_status::ready) {
    // The writer is stuck (a hung disk); the process must still be able to
    // end, so it is left behind.
    writer_.detach();
    return false;
  }
  writer_.join();
  return true;
}

bool FileLogger::enabled(Level level, std::string_view) const {
  return level != Level::Trace && (otlp_logger_ != nullptr || queue_ != nullptr);
}

void FileLogger::log(const corvane::log::Record& record) {
  if (record.level == Level::Trace || is_noisy_target(record.target)) return;
  std::string message = cut_message(record.message, max_message_bytes_);
  if (otlp_logger_) export_record(record, message);
  if (!queue_) return;

  LogEntry entry;
  entry.level = record.level;
  entry.target = record.target;
  entry.message = std::move(message);
  if (!record.file.empty()) entry.file = record.file;
  if (record.line != 0) entry.line = record.line;
  entry.timestamp = clock_();

  if (!t_showing_record) {
    t_showing_record = true;
    if (show_) show_(entry.message);
    t_showing_record = false;
  }
  queue_entry(std::move(entry));
}

void FileLogger::queue_entry(LogEntry entry) {
  if (queue_->try_send(std::move(entry))) return;
  const uint64_t dropped = dropped_.fetch_add(1) + 1;
  if (dropped % 100 == 0) {
    // Told by the thread that logs: as the echo writes, never waiting for
    // a standard error that takes nothing now.
    write_stderr_line("Warning: " + std::to_string(dropped) + " log messages dropped due to full buffer");
  }
}

void FileLogger::write_echo(EchoStream& out, std::string_view line, TimePoint now) {
  // Straight to the descriptor, not through stdio, which holds output back
  // while standard output is no terminal (a journal, a file, a pipe): each
  // record's echo must reach its reader as it is logged, the last ones
  // before a crash too. One writer at a time keeps lines whole. Nothing
  // here waits for standard output: a reader that takes nothing (a pipe
  // nobody reads, a paused journal, a terminal stopped with Ctrl-S) would
  // otherwise hold every thread that logs, the window's own among them.
  // Standard output keeps its blocking mode, which it shares with the
  // terminal and the other programs writing to it.
  std::lock_guard lock(echo_mutex_);
  EchoStream& other = &out == &echo_out_ ? echo_err_ : echo_out_;
  if (!line.empty() && !out.ended && !other.rest.empty()) {
    // The other stream owes the rest of a line: when it is the same file (a
    // terminal, `2>&1`), that rest goes first, or this line would cut it in
    // two; while it cannot go, this line is left out.
    if (!out.kind) look_at(out);
    if (out.file && out.file == other.file) {
      write_echo_locked(other, {}, now);
      if (!other.rest.empty()) {
        ++out.left_out;
        return;
      }
    }
  }
  write_echo_locked(out, line, now);
}

void FileLogger::look_at(EchoStream& out) {
  // What the stream is, looked at once: only a pipe or a socket can lose
  // its reader, and only they and a terminal can stop taking output.
  struct stat info {};
  const bool known = ::fstat(out.fd, &info) == 0;
  out.kind = !known                   ? EchoKind::Other
             : S_ISSOCK(info.st_mode) ? EchoKind::Socket
             : S_ISFIFO(info.st_mode) ? EchoKind::Pipe
             : ::isatty(out.fd) == 1  ? EchoKind::Terminal
                                      : EchoKind::Other;
  out.file.reset();
  if (known) out.file.emplace(static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino));
}

void FileLogger::write_echo_locked(EchoStream& out, std::string_view line, TimePoint now) {
  if (out.ended) return;
  // No new line (the writer's idle turn): only what is owed goes out.
  if (line.empty() && out.rest.empty() && out.left_out == 0) return;
  if (!out.kind) look_at(out);
  // A pipe whose reader has gone raises SIGPIPE, which ends the process
  // unless something set it aside: then it is held back on this thread for
  // the write, and taken back when the write raised it. A socket is told not
  // to raise it.
  bool guarded = false;
  sigset_t pipe_signal;
  sigset_t previous;
  bool was_pending = false;
  if (*out.kind == EchoKind::Pipe) {
    struct sigaction disposition {};
    guarded = ::sigaction(SIGPIPE, nullptr, &disposition) != 0 || disposition.sa_handler != SIG_IGN;
  }
  if (guarded) {
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, &previous);
    sigset_t pending;
    sigpending(&pending);
    was_pending = sigismember(&pending, SIGPIPE) == 1;
  }

  const bool socket = *out.kind == EchoKind::Socket;
  const std::size_t piece = *out.kind == EchoKind::Pipe       ? kPipePiece
                            : *out.kind == EchoKind::Terminal ? kTerminalPiece
                                                                : 0;
  // What standard output took only part of goes first, so that its reader
  // sees that line whole; until it has all gone, later lines are left out.
  Sent sent;
  if (!out.rest.empty()) {
    sent = send_without_waiting(out.fd, out.rest, socket, piece);
    out.rest.erase(0, sent.bytes);
  }
  if (!out.rest.empty() || sent.took != Took::All) {
    if (!line.empty()) ++out.left_out;
  } else if (!line.empty() || out.left_out > 0) {
    // The count of lines left out stands right before the next line that
    // goes out, or alone once standard output takes lines again while no
    // line comes.
    std::string text;
    if (out.left_out > 0) {
      const LogEntry notice{Level::Warn, std::string(kEchoNoticeTarget), not_echoed_text(out.left_out, out.name),
                            std::nullopt, std::nullopt, now};
      text = echo_line(notice, now) + "\n";
    }
    text += line;
    sent = send_without_waiting(out.fd, text, socket, piece);
    if (sent.bytes == 0) {
      if (!line.empty()) ++out.left_out;
    } else {
      out.left_out = 0;
      out.rest = text.substr(sent.bytes);
    }
  }

  if (sent.took == Took::NotASocket) {
    // The stream was replaced: looked at again next time.
    out.kind.reset();
    out.file.reset();
  } else if (sent.took == Took::Gone) {
    // No reader, or no standard output at all: the echo ends here.
    out.ended = true;
    out.rest.clear();
    if (sent.error == EPIPE && guarded && !was_pending) {
      const timespec at_once{};
      (void)sigtimedwait(&pipe_signal, nullptr, &at_once);
    }
  }
  if (guarded) pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

void FileLogger::write_stdout_line(std::string_view line) {
  std::string text(line);
  text += '\n';
  write_echo(echo_out_, text, clock_());
}

void FileLogger::write_stderr_line(std::string_view line) {
  std::string text(line);
  text += '\n';
  write_echo(echo_err_, text, clock_());
}

void FileLogger::export_record(const corvane::log::Record& record, const std::string& message) {
  const TimePoint now = clock_();
  LogEntry echo{record.level, record.target, message, std::nullopt, std::nullopt, now};
  write_echo(echo_out_, echo_line(echo, now) + "\n", now);

  const int64_t sequence = static_cast<int64_t>(sequence_.fetch_add(1));
  const std::string session = text_or_unknown(SESSION_ID());
  const std::string* device_cell = DEVICE_ID().get();
  const std::string device = device_cell ? *device_cell : session;

  otlp::LogRecord out;
  out.timestamp = now;
  out.observed_timestamp = now;
  out.severity_number = severity_number(record.level);
  out.severity_text = std::string(corvane::log::level_name(record.level));
  out.body = message;
  out.attributes = {
      {"service.version", std::string(APP_VERSION)},
      {"dataset", std::string("velmora-studio")},
      {"message_sequence", sequence},
      {"session_id", session},
      {"device_id", device},
      {"device_id_failed", device == session},
      {"module_path", record.target},
  };
  if (!record.file.empty()) out.attributes.push_back({"file", record.file});
  if (record.line != 0) out.attributes.push_back({"line", static_cast<int64_t>(record.line)});
  otlp_logger_->emit(std::move(out));
}

void FileLogger::flush() {
  if (!otlp_logger_) return;
  if (const auto* provider = OTEL_LOGGER_PROVIDER().get(); provider && *provider) {
    (void)(*provider)->force_flush();
  }
}

corvane::Result<void, std::string> install(std::unique_ptr<FileLogger> logger) {
  FileLogger* raw = logger.get();
  if (!corvane::log::set_logger(std::move(logger))) {
    return corvane::err(std::string("attempted to set a logger after the logging system was already initialized"));
  }
  corvane::log::set_max_level(corvane::log::LevelFilter::Debug);
  g_installed.store(raw);
  // The backend running in this process prints its start-up lines through
  // the echo: a standard output that takes nothing now holds no start.
  corvane::util::set_stdout_line_writer([raw](std::string_view line) { raw->write_stdout_line(line); });
  corvane::util::set_stderr_line_writer([raw](std::string_view line) { raw->write_stderr_line(line); });
  std::atexit([] { drain_installed(); });
  return {};
}

void drain_installed(std::chrono::milliseconds max_wait) {
  if (FileLogger* logger = g_installed.load()) logger->shutdown(max_wait);
}

}  // namespace velmora_studio_lib::file_logger
