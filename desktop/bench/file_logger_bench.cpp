// The cost a logging thread pays per record, and the step watcher's cost on
// a text that matches nothing (the common case).
#include <benchmark/benchmark.h>

#include <filesystem>

#include "startup/startup_step_watcher.hpp"
#include "telemetry/file_logger.hpp"

namespace {

using namespace velmora_studio_lib::file_logger;

void BM_LogOneRecord(benchmark::State& state) {
  const auto dir = std::filesystem::temp_directory_path() / "velmora-studio-bench-logs";
  std::filesystem::create_directories(dir);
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
  std::filesystem::remove_all(dir);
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
