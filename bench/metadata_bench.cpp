// The metadata store under its lock: one merge-write into a file of 50
// environments, and one read of that file (the locked read that start-up
// and the service records do, and the plain read of the store).

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "lib.hpp"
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
  corvane::init_global_state(dir.str(), "", "", 0, "127.0.0.1");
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
  corvane::init_global_state(dir.str(), "", "", 0, "127.0.0.1");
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
  corvane::init_global_state(dir.str(), "", "", 0, "127.0.0.1");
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

}  // namespace
