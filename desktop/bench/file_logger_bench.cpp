// The cost a logging thread pays per record, without and with the OTLP
// export, and the step watcher's cost on a text that matches nothing (the
// common case).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>

#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "startup/startup_step_watcher.hpp"
#include "telemetry/file_logger.hpp"
#include "telemetry/otlp/logs.hpp"

namespace {

using namespace velmora_studio_lib::file_logger;

// An export that takes each record and sends nothing.
class DiscardingProcessor final : public velmora_studio_lib::otlp::LogProcessor {
 public:
  void on_emit(velmora_studio_lib::otlp::ScopedRecord) override {}
  bool force_flush(std::chrono::milliseconds) override { return true; }
  bool shutdown(std::chrono::milliseconds) override { return true; }
};

// A log directory of its own, removed when done.
class BenchLogDir {
 public:
  BenchLogDir() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "velmora-studio-bench-logs-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~BenchLogDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

void BM_LogOneRecord(benchmark::State& state) {
  // A directory of its own for every run and thread: runs of the bench side
  // by side, and the threads of one run, never share or remove each other's.
  std::string pattern = (std::filesystem::temp_directory_path() / "velmora-studio-bench-logs-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    state.SkipWithError("cannot create a temporary log directory");
    return;
  }
  const std::filesystem::path dir = pattern;
  {
    FileLogger::Options options;
    options.show = velmora_studio_lib::startup::show_log_message;
    WriterSettings writer;
    writer.log_dir = dir;
    options.writer = writer;
    FileLogger logger(std::move(options));
    const corvane::log::Record record{corvane::log::Level::Info, "corvane::server",
                                      "[UV STDERR] Downloading pandas (11.2MiB) for the environment",
                                      "corvane::server", "src/server.cpp", 120};
    for (auto _ : state) logger.log(record);
    state.counters["dropped"] = static_cast<double>(logger.dropped_entries());
    logger.shutdown(std::chrono::seconds(30));
  }  // the writer thread has ended here, so nothing writes into the directory any more
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}
BENCHMARK(BM_LogOneRecord)->Threads(1)->Threads(4);

// With the OTLP export on, each record is also echoed on standard output
// (here /dev/null, written as each record is logged) and handed to the
// export's processor.
void BM_LogOneExportedRecord(benchmark::State& state) {
  const BenchLogDir dir;
  if (dir.path().empty()) {
    state.SkipWithError("cannot create a temporary log directory");
    return;
  }
  std::vector<std::unique_ptr<velmora_studio_lib::otlp::LogProcessor>> processors;
  processors.push_back(std::make_unique<DiscardingProcessor>());
  auto provider = velmora_studio_lib::otlp::LoggerProvider::create(std::move(processors));
  std::fflush(stdout);
  const int saved_stdout = ::dup(STDOUT_FILENO);
  const int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  ::dup2(null_fd, STDOUT_FILENO);
  {
    FileLogger::Options options;
    options.show = velmora_studio_lib::startup::show_log_message;
    options.otlp_logger = provider->logger(kOtlpScope);
    WriterSettings writer;
    writer.log_dir = dir.path();
    options.writer = writer;
    FileLogger logger(std::move(options));
    const corvane::log::Record record{corvane::log::Level::Info, "corvane::server",
                                      "[UV STDERR] Downloading pandas (11.2MiB) for the environment",
                                      "corvane::server", "src/server.cpp", 120};
    for (auto _ : state) logger.log(record);
    state.counters["dropped"] = static_cast<double>(logger.dropped_entries());
    logger.shutdown(std::chrono::seconds(30));
  }
  std::fflush(stdout);
  ::dup2(saved_stdout, STDOUT_FILENO);
  ::close(saved_stdout);
  ::close(null_fd);
}
BENCHMARK(BM_LogOneExportedRecord);

// The same with standard output on a pipe that a reader drains as it fills,
// as a journal or `| tee` reads it: the echo's way to a descriptor that can
// fill up.
void BM_LogOneExportedRecordToAPipe(benchmark::State& state) {
  const BenchLogDir dir;
  int ends[2];
  if (dir.path().empty() || ::pipe2(ends, O_CLOEXEC) != 0) {
    state.SkipWithError("cannot create a temporary log directory or a pipe");
    return;
  }
  std::atomic<long> echoed{0};
  std::thread reader([read_end = ends[0], &echoed] {
    char chunk[65536];
    for (ssize_t n; (n = ::read(read_end, chunk, sizeof chunk)) > 0;) {
      echoed += std::count(chunk, chunk + n, '\n');
    }
  });
  std::vector<std::unique_ptr<velmora_studio_lib::otlp::LogProcessor>> processors;
  processors.push_back(std::make_unique<DiscardingProcessor>());
  auto provider = velmora_studio_lib::otlp::LoggerProvider::create(std::move(processors));
  std::fflush(stdout);
  const int saved_stdout = ::dup(STDOUT_FILENO);
  ::dup2(ends[1], STDOUT_FILENO);
  ::close(ends[1]);
  {
    FileLogger::Options options;
    options.show = velmora_studio_lib::startup::show_log_message;
    options.otlp_logger = provider->logger(kOtlpScope);
    WriterSettings writer;
    writer.log_dir = dir.path();
    options.writer = writer;
    FileLogger logger(std::move(options));
    const corvane::log::Record record{corvane::log::Level::Info, "corvane::server",
                                      "[UV STDERR] Downloading pandas (11.2MiB) for the environment",
                                      "corvane::server", "src/server.cpp", 120};
    for (auto _ : state) logger.log(record);
    state.counters["dropped"] = static_cast<double>(logger.dropped_entries());
    logger.shutdown(std::chrono::seconds(30));
  }  // the logger's hold on the pipe has gone with it
  std::fflush(stdout);
  ::dup2(saved_stdout, STDOUT_FILENO);  // the pipe's last writer goes: the reader ends
  ::close(saved_stdout);
  reader.join();
  ::close(ends[0]);
  // Below 1 when the loop outran the reader and echoes were left out.
  state.counters["echoed"] =
      static_cast<double>(echoed.load()) / static_cast<double>(std::max<int64_t>(state.iterations(), 1));
}
BENCHMARK(BM_LogOneExportedRecordToAPipe);

void BM_WatchUnmatchedText(benchmark::State& state) {
  const std::string message = "[UV STDERR] Downloading pandas (11.2MiB) for the environment";
  for (auto _ : state) {
    auto step = velmora_studio_lib::startup::startup_step_for(message);
    benchmark::DoNotOptimize(step);
  }
}
BENCHMARK(BM_WatchUnmatchedText);

}  // namespace
