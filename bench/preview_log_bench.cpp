// Copying a preview's output into its log: lines of typical length pushed
// through a pipe and written, timestamped, by the forwarding loop.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <thread>

#include "preview/preview_log.hpp"

namespace {

// Each iteration opens the log, makes a fresh pipe, and writes the whole chunk from this thread
// while a second thread runs the forwarding loop on the read end; range(0) is the line length.
void BM_ForwardPreviewLines(benchmark::State& state) {
  const auto dir = std::filesystem::temp_directory_path() / ("velmora-bench-" + std::to_string(std::random_device{}()));
  std::filesystem::create_directories(dir);
  const std::string line(static_cast<size_t>(state.range(0)), 'x');
  std::string chunk;
  // A thousand lines plus newlines, so range(0) = 80 gives 81,000 bytes per iteration.
  for (int i = 0; i < 1000; ++i) chunk += line + "\n";
  for (auto _ : state) {
    auto log = corvane::preview::PreviewLog::open((dir / "preview.log").string());
    int fds[2];
    if (!log.ok() || ::pipe(fds) != 0) {
      state.SkipWithError("setup failed");
      break;
    }
    std::thread reader([log = *log, fd = fds[0]] { corvane::preview::forward_lines(log, fd); });
    std::string_view rest = chunk;
    // A write to a full pipe may take only part of the chunk, so the loop resumes from what is
    // left.
    while (!rest.empty()) {
      const ssize_t n = ::write(fds[1], rest.data(), rest.size());
      if (n <= 0) break;
      rest.remove_prefix(static_cast<size_t>(n));
    }
    ::close(fds[1]);
    reader.join();
  }
  state.SetItemsProcessed(state.iterations() * 1000);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(chunk.size()));
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_ForwardPreviewLines)->Arg(80)->Arg(1000)->Unit(benchmark::kMicrosecond);

}  // namespace

