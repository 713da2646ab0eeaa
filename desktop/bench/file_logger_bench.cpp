// The cost a logging thread pays per record, and the step watcher's cost on
// a text that matches nothing (the common case).
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "startup/startup_step_watcher.hpp"
#include "telemetry/file_logger.hpp"

namespace {

using namespace velmora_studio_lib::file_logger;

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

void BM_WatchUnmatchedText(benchmark::State& state) {
  const std::string message = "[UV STDERR] Downloading pandas (11.2MiB) for the environment";
  for (auto _ : state) {
    auto step = velmora_studio_lib::startup::startup_step_for(message);
    benchmark::DoNotOptimize(step);
  }
}
BENCHMARK(BM_WatchUnmatchedText);

}  // namespace
