// Exec of velmora-studio to `backend:initialized`, with an existing app data
// directory (a completed setup of this version: no system checks) and the
// installation of the end-to-end test (the built backend, the fake uv, the
// loopback service fake). Needs an X server: bench/studio_start.sh runs it
// under Xvfb in a D-Bus session.
//
// A start is timed from just before fork to the moment the log holds the
// event. The stages come from the start-up's own log timestamps (UTC,
// milliseconds), the first from the fork's wall-clock time:
//   launch      fork to the first log record (context, window, setup hook)
//   frontend    to "Frontend is ready" (the web view loads the front end)
//   checks      to "Corvane spawn task started" (install kind, installation
//               and update checks)
//   backend     to the step "Ensuring Python runtime" (initialisation,
//               servers, health wait)
//   python      to the step "Python runtime ready" (runtime extraction)
//   migrations  to "Initializing backend" (preflight skip, migrations)
//   service     to `backend:initialized` (environment creation through uv,
//               service start)

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "window/running_app.hpp"
#include "window/studio_install.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using velmora_studio_lib::testing::RunningApp;
using velmora_studio_lib::testing::wait_until;

struct Stage {
  const char* name;
  const char* marker;  // the first log line holding it ends the stage
};

constexpr std::array<Stage, 7> kStages = {{
    {"launch", "] "},
    {"frontend", "Frontend is ready, proceeding with startup"},
    {"checks", "Corvane spawn task started"},
    {"backend", "Event `backend:step-complete` with payload `Ensuring Python runtime`"},
    {"python", "Event `backend:step-complete` with payload `Python runtime ready`"},
    {"migrations", "] velmora_studio_lib: Initializing backend"},
    {"service", "Event `backend:initialized` with payload"},
}};

// "2026-12-15 18:45:34.254 [DEBUG] ..." as milliseconds since the epoch.
std::optional<int64_t> line_time_ms(const std::string& log, size_t line_start) {
  std::tm tm{};
  int millis = 0;
  if (std::sscanf(log.c_str() + line_start, "%4d-%2d-%2d %2d:%2d:%2d.%3d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday,
                  &tm.tm_hour, &tm.tm_min, &tm.tm_sec, &millis) != 7) {
    return std::nullopt;
  }
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  return static_cast<int64_t>(timegm(&tm)) * 1000 + millis;
}

std::optional<int64_t> marker_time_ms(const std::string& log, const char* marker) {
  const auto at = log.find(marker);
  if (at == std::string::npos) return std::nullopt;
  const auto line_start = log.rfind('\n', at);
  return line_time_ms(log, line_start == std::string::npos ? 0 : line_start + 1);
}

struct Sample {
  double total_ms = 0;
  std::array<double, kStages.size()> stage_ms{};
  bool ok = false;
};

Sample start_once() {
  Sample sample;
  const fs::path root = fs::temp_directory_path() / ("velmora-start-bench-" + std::to_string(getpid()));
  {
    RunningApp app(root);
    velmora_studio_lib::testing::install_studio(app, velmora_studio_lib::testing::built_sources());
    const auto wall_start = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::system_clock::now().time_since_epoch())
                                .count();
    const auto start = std::chrono::steady_clock::now();
    app.start(VELMORA_STUDIO_BINARY);
    std::string log;
    const bool reached = wait_until(
        180s,
        [&] {
          log = app.log();
          return log.find(kStages.back().marker) != std::string::npos;
        },
        10ms);
    sample.total_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (reached) {
      int64_t previous = wall_start;
      sample.ok = true;
      for (size_t i = 0; i < kStages.size(); ++i) {
        auto at = marker_time_ms(log, kStages[i].marker);
        if (!at) {
          std::fprintf(stderr, "stage %s: no log line with \"%s\"\n", kStages[i].name, kStages[i].marker);
          sample.ok = false;
          break;
        }
        sample.stage_ms[i] = static_cast<double>(*at - previous);
        previous = *at;
      }
    }
    kill(-app.pid(), SIGTERM);
    app.wait_for_exit(30s);
    wait_until(15s, [&] { return velmora_studio_lib::testing::processes_in_session(app.pid()).empty(); });
  }
  return sample;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

void BM_VelmoraStudioToBackendInitialized(benchmark::State& state) {
  std::vector<double> totals;
  std::array<std::vector<double>, kStages.size()> stages;
  for (auto _ : state) {
    Sample sample = start_once();
    if (!sample.ok) {
      state.SkipWithError("no backend:initialized in the log");
      return;
    }
    state.SetIterationTime(sample.total_ms / 1000);
    totals.push_back(sample.total_ms);
    for (size_t i = 0; i < kStages.size(); ++i) stages[i].push_back(sample.stage_ms[i]);
  }
  const double total = median(totals);
  state.counters["median_ms"] = total;
  double staged = 0;
  for (size_t i = 0; i < kStages.size(); ++i) {
    const double stage = median(stages[i]);
    staged += stage;
    state.counters[std::string(kStages[i].name) + "_ms"] = stage;
    state.counters[std::string(kStages[i].name) + "_share_pct"] = 100 * stage / total;
  }
  // The last record's way to the file, and this benchmark's polling.
  state.counters["unstaged_ms"] = total - staged;
}

BENCHMARK(BM_VelmoraStudioToBackendInitialized)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

}  // namespace
