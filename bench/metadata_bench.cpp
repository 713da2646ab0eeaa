// The metadata store under its lock: one merge-write into a file of 50
// environments, and one read of that file (the locked read that start-up
// and the service records do, and the plain read of the store). Then the
// start-up step over files of many environments, stale (their directories
// gone, so the load drops them and rewrites the file) or live.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "app/lib.hpp"
#include "metadata/json.hpp"
#include "metadata/startup.hpp"
#include "metadata/store.hpp"

namespace {

using namespace corvane::metadata;

class Dir {
 public:
  Dir() {
    path_ = std::filesystem::temp_directory_path() / ("velmora-bench-" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(path_);
  }
  ~Dir() { std::filesystem::remove_all(path_); }
  std::string str() const { return path_.string(); }

 private:
  std::filesystem::path path_;
};

EnvData fifty_environments(const std::string& root) {
  EnvData data;
  data.corvane.pid = 4242;
  for (int i = 0; i < 50; ++i) {
    const std::string name = "3f0c9a5e-7b1d-4c2e-9a8f-" + std::to_string(100000000000 + i);
    // Paths that exist, so the start-up's stale check keeps them.
    data.environments[name] = EnvDetails{root, EnvType::Project,
                                         std::vector<Service>{{ServiceType::Preview, std::nullopt, "", 40000u + i,
                                                               static_cast<uint16_t>(8050 + i)}}};
  }
  return data;
}

void BM_MergeWrite50(benchmark::State& state) {
  Dir dir;
  corvane::app::init_global_state(dir.str(), "", "", 0, "127.0.0.1");
  EnvData stored = fifty_environments(dir.str());
  if (!write_env_data(stored).ok()) state.SkipWithError("seed write failed");
  EnvData change;
  change.corvane = stored.corvane;
  change.environments.insert(*stored.environments.begin());
  for (auto _ : state) {
    change.environments.begin()->second.services->front().pid = static_cast<uint32_t>(state.iterations());
    if (!write_env_data(change).ok()) state.SkipWithError("write failed");
  }
}
BENCHMARK(BM_MergeWrite50)->Unit(benchmark::kMicrosecond);

void BM_LockedRead50(benchmark::State& state) {
  Dir dir;
  corvane::app::init_global_state(dir.str(), "", "", 0, "127.0.0.1");
  if (!write_env_data(fifty_environments(dir.str())).ok()) state.SkipWithError("seed write failed");
  for (auto _ : state) {
    auto data = init_metadata_file(dir.str());
    if (!data.ok()) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(data);
  }
}
BENCHMARK(BM_LockedRead50)->Unit(benchmark::kMicrosecond);

void BM_Read50(benchmark::State& state) {
  Dir dir;
  corvane::app::init_global_state(dir.str(), "", "", 0, "127.0.0.1");
  if (!write_env_data(fifty_environments(dir.str())).ok()) state.SkipWithError("seed write failed");
  for (auto _ : state) {
    auto data = read_env_data();
    if (!data.ok()) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(data);
  }
}
BENCHMARK(BM_Read50)->Unit(benchmark::kMicrosecond);

void BM_Parse50(benchmark::State& state) {
  const std::string text = to_compact_json(fifty_environments("/tmp"));
  for (auto _ : state) {
    auto data = parse_env_data(text);
    benchmark::DoNotOptimize(data);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Parse50)->Unit(benchmark::kMicrosecond);

EnvData many_environments(const std::string& root, int count) {
  EnvData data;
  data.corvane.pid = 1;  // another process: the restart step resets every service
  for (int i = 0; i < count; ++i) {
    const std::string name = "3f0c9a5e-7b1d-4c2e-9a8f-" + std::to_string(100000000000 + i);
    data.environments[name] = EnvDetails{root + "/uploads/" + name, EnvType::Project,
                                         std::vector<Service>{{ServiceType::Preview, std::nullopt, "",
                                                               40000u + static_cast<uint32_t>(i), 8050}}};
  }
  return data;
}

// The whole metadata step of a backend start over `count` environments:
// load under the lock, stale check, rewrite, then the restart step's reset
// and merge-write.
void start_up_over(benchmark::State& state, bool stale) {
  Dir dir;
  corvane::app::init_global_state(dir.str(), "", "", 0, "127.0.0.1");
  const int count = static_cast<int>(state.range(0));
  const std::string text = to_indented_json(many_environments(dir.str(), count)) + "\n";
  if (!stale) {
    for (const auto& [name, details] : many_environments(dir.str(), count).environments) {
      std::filesystem::create_directories(details.path);
    }
  }
  for (auto _ : state) {
    state.PauseTiming();
    std::ofstream(dir.str() + "/.corvane-metadata") << text;
    state.ResumeTiming();
    if (!reset_services_after_restart(dir.str()).ok()) state.SkipWithError("start-up step failed");
  }
  state.SetComplexityN(count);
}

void BM_StartUpOverStaleEnvironments(benchmark::State& state) { start_up_over(state, true); }
BENCHMARK(BM_StartUpOverStaleEnvironments)
    ->Arg(5000)->Arg(10000)->Arg(20000)->Arg(40000)->Unit(benchmark::kMillisecond)->Complexity();

void BM_StartUpOverLiveEnvironments(benchmark::State& state) { start_up_over(state, false); }
BENCHMARK(BM_StartUpOverLiveEnvironments)
    ->Arg(5000)->Arg(10000)->Arg(20000)->Arg(40000)->Unit(benchmark::kMillisecond)->Complexity();

}  // namespace
