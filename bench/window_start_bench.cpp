// Exec to the first painted page: velmora-studio beside a bare WebKitGTK
// window (bare_webkit_window.cpp) that loads the same page, and the memory
// each holds once idle. Needs an X server: bench/window_start.sh runs it
// under Xvfb.
//
// A start is timed from just before fork to the first moment the window's
// content area (below the first 40 rows) holds more than one colour. Each
// start gets fresh data directories. Idle memory is read 2 s after the
// paint: the proportional set size (PSS) of the program and its web
// processes together, and the resident size of the program alone.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <vector>

#include "window/session.hpp"
#include "window/x11_screen.hpp"

namespace {

namespace fs = std::filesystem;
using velmora_studio_lib::testing::processes_in_session;
using velmora_studio_lib::testing::wait_until;
using velmora_studio_lib::testing::X11Screen;

struct Sample {
  double seconds = 0;
  double window_seconds = 0;  // to the window's appearance
  double pss_mib = 0;
  double rss_mib = 0;
  bool ok = false;
};

std::string read_file(const fs::path& path) {
  std::ifstream in(path);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// A "Name:   1234 kB" value of a /proc status-like file, in MiB.
double kib_field(const std::string& text, const std::string& name) {
  auto at = text.find(name + ":");
  if (at == std::string::npos) return 0;
  return std::strtod(text.c_str() + at + name.size() + 1, nullptr) / 1024.0;
}

Sample start_once(const std::string& binary, const std::string& argument) {
  X11Screen screen;
  Sample sample;
  if (!screen.get()) return sample;
  const fs::path root = fs::temp_directory_path() / ("velmora-window-bench-" + std::to_string(getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "home");
  // A lock of its own: a user's running instance would take the launch over.
  fs::create_directories(root / "run");
  fs::permissions(root / "run", fs::perms::owner_all);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    setsid();
    setenv("HOME", (root / "home").c_str(), 1);
    setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (root / "run").c_str(), 1);
    setenv("NO_AT_BRIDGE", "1", 1);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    if (argument.empty())
      execl(binary.c_str(), binary.c_str(), static_cast<char*>(nullptr));
    else
      execl(binary.c_str(), binary.c_str(), argument.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  std::optional<Window> window;
  sample.ok = wait_until(std::chrono::seconds(60), [&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));  // 10 ms between looks
    if (!window) {
      window = screen.window_of(pid);
      if (window) {
        sample.window_seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      }
    }
    return window && screen.shows_page(*window);
  });
  sample.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::this_thread::sleep_for(std::chrono::seconds(2));
  for (pid_t member : processes_in_session(pid)) {
    sample.pss_mib += kib_field(read_file("/proc/" + std::to_string(member) + "/smaps_rollup"), "Pss");
  }
  sample.rss_mib = kib_field(read_file("/proc/" + std::to_string(pid) + "/status"), "VmRSS");
  kill(-pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  wait_until(std::chrono::seconds(10), [&] { return processes_in_session(pid).empty(); });
  fs::remove_all(root);
  return sample;
}

void run_starts(benchmark::State& state, const std::string& binary, const std::string& argument) {
  std::vector<double> times, window_times;
  double pss = 0, rss = 0;
  for (auto _ : state) {
    Sample sample = start_once(binary, argument);
    if (!sample.ok) {
      state.SkipWithError("no painted window");
      return;
    }
    state.SetIterationTime(sample.seconds);
    times.push_back(sample.seconds);
    window_times.push_back(sample.window_seconds);
    pss += sample.pss_mib;
    rss += sample.rss_mib;
  }
  std::sort(times.begin(), times.end());
  std::sort(window_times.begin(), window_times.end());
  state.counters["window_median_ms"] = window_times[window_times.size() / 2] * 1000;
  const double n = static_cast<double>(times.size());
  state.counters["median_ms"] = times[times.size() / 2] * 1000;
  state.counters["idle_pss_MiB"] = pss / n;
  state.counters["idle_rss_MiB"] = rss / n;
}

void BM_VelmoraStudioToFirstPaint(benchmark::State& state) { run_starts(state, VELMORA_STUDIO_BINARY, ""); }
void BM_BareWebKitWindowToFirstPaint(benchmark::State& state) {
  run_starts(state, BARE_WEBKIT_WINDOW, "file://" + std::string(VELMORA_BENCH_PAGE));
}

BENCHMARK(BM_VelmoraStudioToFirstPaint)->UseManualTime()->Iterations(8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareWebKitWindowToFirstPaint)->UseManualTime()->Iterations(8)->Unit(benchmark::kMillisecond);

}  // namespace
