// What repeated reads of a stored token cost in memory: 1,000 reads of a
// 100 KB token through the token store over the Secret Service (the read
// behind GET /auth/access-token, GET /auth/refresh-token and the gRPC
// GetAccessToken and GetRefreshToken). The figure is the process's resident
// memory after the reads against before them; a read that leaves anything
// behind shows as about the token's size per read. More than 4 MiB of
// growth fails the run.
//
// It needs a Secret Service of its own: `bash bench/token_read.sh` runs it in
// a private D-Bus session with a throwaway gnome-keyring.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>

#include "auth/keychain.hpp"
#include "auth/token_store.hpp"

namespace {

using namespace std::chrono_literals;

constexpr double kMiB = 1024.0 * 1024.0;
constexpr double kGrowthLimit = 4 * kMiB;
// Reads before the first measure: the library, the service's proxy and the
// session are made by the first ones and stay.
constexpr int kWarmUpReads = 20;

// VmRSS of this process in bytes, 0 when it cannot be read.
double resident_bytes() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmRSS:")) return std::stod(line.substr(6)) * 1024.0;
  }
  return 0;
}

void BM_ReadStoredToken(benchmark::State& state) {
  const std::string service = "com.velmora.studio.bench." + std::to_string(::getpid());
  const corvane::auth::TokenStore store(corvane::auth::secret_service(), service, corvane::auth::Pauses{0ms, 0ms});
  const std::string token(static_cast<size_t>(state.range(0)), 't');
  if (!store.store_access_token(token)) {
    state.SkipWithError("cannot store the token (is a Secret Service running? see bench/token_read.sh)");
    return;
  }
  for (int i = 0; i < kWarmUpReads; ++i) (void)store.get_access_token();

  const double before = resident_bytes();
  for (auto _ : state) {
    auto read = store.get_access_token();
    if (!read || read->token->size() != token.size()) {
      state.SkipWithError("a read did not return the stored token");
      break;
    }
  }
  const double growth = resident_bytes() - before;
  (void)store.delete_access_token();

  state.counters["rss_before_MiB"] = before / kMiB;
  state.counters["rss_growth_MiB"] = growth / kMiB;
  state.counters["growth_per_read_B"] = growth / static_cast<double>(state.iterations());
  if (growth > kGrowthLimit) {
    const std::string failure = "resident memory grew by " + std::to_string(growth / kMiB) + " MiB over " +
                                std::to_string(state.iterations()) + " reads (limit 4 MiB)";
    state.SkipWithError(failure.c_str());
  }
}
BENCHMARK(BM_ReadStoredToken)->Arg(100'000)->Iterations(1000)->Unit(benchmark::kMicrosecond);

}  // namespace
