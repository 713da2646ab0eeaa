#pragma once
// The desktop application's one sink behind the logging facade. For every
// record it lets through (DEBUG or more severe, not from a noisy library
// target) it echoes and exports the record when an OTLP logger is present,
// hands the message to its `show` hook (the application's turns known
// start-up texts into steps and shows the message to the front end as
// `backend:log-line`), and queues it for the writer thread, which appends
// it to a daily log file, rotates by date and size and keeps the newest
// seven files.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "telemetry/log_rotation.hpp"
#include "util/logging.hpp"
#include "util/result.hpp"

namespace velmora_studio_lib::otlp {
class Logger;
}

namespace velmora_studio_lib::file_logger {

// The clock the logger reads (UTC); tests inject their own.
using Clock = std::function<TimePoint()>;
TimePoint system_now();

inline constexpr std::string_view kWriteFailedPrefix = "Failed to write log entry: ";
inline constexpr const char* kOtlpScope = "velmora-studio";

struct LogEntry {
  corvane::log::Level level = corvane::log::Level::Info;
  std::string target;
  std::string message;
  std::optional<std::string> file;
  std::optional<uint32_t> line;
  TimePoint timestamp;
};

// "2025-03-14 09:26:53.042" (UTC, milliseconds).
std::string format_timestamp(TimePoint time);
// "<time> [LEVEL] target: message (file:line)\n"; the location only when both
// parts are known.
std::string file_line(const LogEntry& entry);
// The message itself when it has at most `max_bytes` bytes; otherwise its
// start, cut at a character boundary, and " [<n> more bytes cut]".
std::string cut_message(std::string_view message, std::size_t max_bytes);
// The standard-output echo: the given time, no location, no line feed.
std::string echo_line(const LogEntry& entry, TimePoint now);
// The message of the echo's own line (a WARN of kEchoNoticeTarget) that
// goes out before the next echoed line when standard output could not take
// the last `count` ones (nobody read it, a terminal was paused).
inline constexpr std::string_view kEchoNoticeTarget = "velmora_studio_lib::file_logger";
std::string not_echoed_text(uint64_t count);

// True when the target begins with the module path of a third-party library
// whose chatter stays out of the log.
bool is_noisy_target(std::string_view target);

// The bounded queue between the logging threads and the writer. An element
// is an entry or none, the stop marker.
class EntryQueue {
 public:
  explicit EntryQueue(std::size_t capacity);
  // Queues without waiting; false when full or when the senders are closed.
  bool try_send(std::optional<LogEntry> element);
  enum class Received { Element, Timeout, Disconnected };
  // Waits at most `timeout` for the next element. After close_senders the
  // elements still queued come first, then Disconnected.
  Received receive(std::chrono::milliseconds timeout, std::optional<LogEntry>& out);
  void close_senders();

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::optional<LogEntry>> elements_;
  std::size_t capacity_;
  bool closed_ = false;
};

struct WriterSettings {
  std::filesystem::path log_dir;
  uint64_t max_file_size = 10ull * 1024 * 1024;
  int max_numbered_files = 100;
  std::size_t keep_files = 7;
  std::chrono::milliseconds poll_interval{50};
  std::chrono::milliseconds flush_interval{200};
  std::size_t buffer_size = 8192;
  Clock clock = system_now;
  // Called after each wait that brought no entry.
  std::function<void()> on_idle;
};

// Writes queued entries until the stop marker arrives or the senders close.
void writer_thread(std::shared_ptr<EntryQueue> queue, WriterSettings settings);

class FileLogger final : public corvane::log::Logger {
 public:
  struct Options {
    // None when the log directory could not be prepared: no files, no
    // step or log-line events.
    std::optional<WriterSettings> writer;
    std::shared_ptr<otlp::Logger> otlp_logger;
    // Shows each written message to the user (the start-up steps it
    // announces, the log line); records it logs meanwhile are not shown.
    // Kept out of this layer, which knows neither the steps nor the window.
    std::function<void(std::string_view message)> show;
    std::size_t queue_capacity = 10'000;
    Clock clock = system_now;
    // Longer messages are cut before they go anywhere (file, export, page):
    // a page can log texts of many megabytes.
    std::size_t max_message_bytes = 64 * 1024;
  };

  // Starts the writer thread when `options.writer` is given.
  explicit FileLogger(Options options);
  // Sends the stop marker and waits for the writer to end.
  ~FileLogger() override;
  FileLogger(const FileLogger&) = delete;
  FileLogger& operator=(const FileLogger&) = delete;

  bool enabled(corvane::log::Level level, std::string_view target) const override;
  void log(const corvane::log::Record& record) override;
  // Exports what the OTLP pipeline holds; the file writer flushes by itself.
  void flush() override;

  // Lets the writer write everything queued, then end; waits at most
  // `max_wait`. True when it ended in time. Later records are not written.
  bool shutdown(std::chrono::milliseconds max_wait);

  // Writes a line of the program's own output (the start-up lines of the
  // backend it runs) to standard output as the echo writes its lines: whole,
  // in turn with them, and never waiting for a reader.
  void write_stdout_line(std::string_view line);
  // The same for standard error (the backend's progress lines).
  void write_stderr_line(std::string_view line);

  uint64_t dropped_entries() const { return dropped_.load(); }

 private:
  enum class EchoKind { Pipe, Socket, Terminal, Other };
  // A standard stream that lines go to without waiting, and what it owes.
  struct EchoStream {
    EchoStream(int descriptor, const char* stream_name) : fd(descriptor), name(stream_name) {}
    const int fd;
    const char* const name;          // as the count of lines left out names it
    bool ended = false;              // its reader has gone
    std::optional<EchoKind> kind;    // what it is, at the first line
    // The file it is (device, inode), looked at with its kind: standard
    // output and error are often one.
    std::optional<std::pair<uint64_t, uint64_t>> file;
    std::string rest;                // what it took only part of, still owed
    uint64_t left_out = 0;           // lines left out since the last that went out
  };
  void queue_entry(LogEntry entry);
  void export_record(const corvane::log::Record& record, const std::string& message);
  // Writes one line to `out`, whole, if it can take it now;
  // else leaves it out and counts it. An empty line: only what is owed (the
  // rest of a line that went out in part, the count of lines left out).
  void write_echo(EchoStream& out, std::string_view line, TimePoint now);
  // Looks at what `out` is (its kind and file).
  static void look_at(EchoStream& out);
  // write_echo's work, with echo_mutex_ held.
  void write_echo_locked(EchoStream& out, std::string_view line, TimePoint now);

  std::shared_ptr<EntryQueue> queue_;
  std::thread writer_;
  std::future<void> writer_done_;
  std::mutex shutdown_mutex_;
  std::atomic<uint64_t> dropped_{0};
  std::atomic<uint64_t> sequence_{0};
  // One writer at a time on both streams, which may be one file.
  std::mutex echo_mutex_;
  EchoStream echo_out_{1, "standard output"};  // the echo and the program's lines
  EchoStream echo_err_{2, "standard error"};   // the program's lines
  std::shared_ptr<otlp::Logger> otlp_logger_;
  std::function<void(std::string_view message)> show_;
  Clock clock_;
  std::size_t max_message_bytes_;
};

// Installs the logger as the facade's logger with the maximum level Debug,
// and arranges for its queued records to be written (bounded wait) when the
// process exits normally. The error text when a logger was installed before.
corvane::Result<void, std::string> install(std::unique_ptr<FileLogger> logger);

// Writes what the installed logger still holds, waiting at most `max_wait`.
// The exit path that ends the process by signal calls this first.
void drain_installed(std::chrono::milliseconds max_wait = std::chrono::seconds(2));

}  // namespace velmora_studio_lib::file_logger
