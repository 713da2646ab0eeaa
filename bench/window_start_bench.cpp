// Exec to the first painted page: velmora-studio beside a bare WebKitGTK
// window (bare_webkit_window.cpp) that serves the same built front end
// through the same custom scheme, and the memory each holds once idle.
// Needs an X server: bench/window_start.sh runs it under Xvfb.
//
// A start is timed from just before fork to the first moment the window's
// content area (below the first 40 rows) holds more than one colour: the
// same pixel poll for both programs. Each start gets fresh data
// directories. Idle memory is read a while after the paint (idle_wait()):
// the proportional set size (PSS) of the program and its web processes
// together, and the resident size of the program alone.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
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

// The bare window's page: the built front end through the "app" scheme when
// the build has one, else the placeholder page from its file.
std::vector<std::string> bare_window_arguments() {
  const std::string dist(VELMORA_BENCH_DIST_DIR);
  if (!dist.empty()) return {"--app-root", dist};
  return {"file://" + std::string(VELMORA_BENCH_PAGE)};
}

// How long a program idles after its first paint before its memory is read:
// VELMORA_BENCH_IDLE_SECONDS, 10 by default.
std::chrono::milliseconds idle_wait() {
  const char* text = std::getenv("VELMORA_BENCH_IDLE_SECONDS");
  const double seconds = text && *text ? std::strtod(text, nullptr) : 10.0;
  return std::chrono::milliseconds(static_cast<long>(seconds * 1000));
}

Sample start_once(const std::string& binary, const std::vector<std::string>& arguments,
                  std::chrono::milliseconds idle) {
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
    std::vector<char*> argv{const_cast<char*>(binary.c_str())};
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    execv(binary.c_str(), argv.data());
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
  std::this_thread::sleep_for(idle);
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

double median_of(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

struct Program {
  std::string binary;
  std::vector<std::string> arguments;
  std::vector<Sample> samples;
};

// Both programs start in turn, the one that goes first alternating, so that
// a change of the machine's load meets both alike; the figures are the
// medians of each and their ratios (the application over the bare window).
void BM_VelmoraStudioBesideBareWindow(benchmark::State& state) {
  Program app{VELMORA_STUDIO_BINARY, {}, {}};
  Program bare{BARE_WEBKIT_WINDOW, bare_window_arguments(), {}};
  const auto idle = idle_wait();
  bool app_first = true;
  for (auto _ : state) {
    Program* order[2] = {&app, &bare};
    if (!app_first) std::swap(order[0], order[1]);
    app_first = !app_first;
    for (Program* program : order) {
      Sample sample = start_once(program->binary, program->arguments, idle);
      if (!sample.ok) {
        state.SkipWithError(("no painted window from " + program->binary).c_str());
        return;
      }
      program->samples.push_back(sample);
    }
    state.SetIterationTime(app.samples.back().seconds);
  }
  auto figure = [](const Program& program, double Sample::*field) {
    std::vector<double> values;
    for (const Sample& sample : program.samples) values.push_back(sample.*field);
    return median_of(values);
  };
  const double app_paint = figure(app, &Sample::seconds) * 1000;
  const double bare_paint = figure(bare, &Sample::seconds) * 1000;
  const double app_pss = figure(app, &Sample::pss_mib);
  const double bare_pss = figure(bare, &Sample::pss_mib);
  state.counters["app_window_ms"] = figure(app, &Sample::window_seconds) * 1000;
  state.counters["bare_window_ms"] = figure(bare, &Sample::window_seconds) * 1000;
  state.counters["app_paint_ms"] = app_paint;
  state.counters["bare_paint_ms"] = bare_paint;
  state.counters["paint_ratio"] = app_paint / bare_paint;
  state.counters["app_pss_MiB"] = app_pss;
  state.counters["bare_pss_MiB"] = bare_pss;
  state.counters["pss_ratio"] = app_pss / bare_pss;
  state.counters["app_rss_MiB"] = figure(app, &Sample::rss_mib);
  state.counters["bare_rss_MiB"] = figure(bare, &Sample::rss_mib);
}

BENCHMARK(BM_VelmoraStudioBesideBareWindow)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

}  // namespace
