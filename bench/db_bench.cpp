// The database work on the request path and at every start: the project
// list over 10,000 projects, and the global preparation of an up-to-date
// database (compatibility checks, then no pending migration).

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "db/db.hpp"
#include "http/api/projects.hpp"
#include "http/router.hpp"
#include "http/routes.hpp"
#include "http/server.hpp"
#include "app/lib.hpp"

namespace {

// A fresh app data directory, removed at the end of the benchmark.
class AppData {
 public:
  AppData() {
    std::string pattern = (std::filesystem::temp_directory_path() / "velmora-bench-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
    corvane::app::init_global_state(path_, path_, path_, 0, "127.0.0.1");
  }
  ~AppData() { std::filesystem::remove_all(path_); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

void BM_ListProjects10k(benchmark::State& state) {
  AppData app_data;
  if (!corvane::db::run_global_migrations()) return state.SkipWithError("migrations failed");
  {
    auto connection = corvane::db::Connection::open(*corvane::db::get_global_db_path());
    (void)connection->exec(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10000)"
        " INSERT INTO project (id, name, description, original_data_filename, tags, created_at, updated_at,"
        " team_id, created_by)"
        " SELECT 'project-' || i, 'Project ' || i, 'A description of project ' || i, 'data-' || i || '.csv',"
        " '[\"sales\",\"q' || (i % 4) || '\"]', datetime(1767225600 + i * 60, 'unixepoch'),"
        " datetime(1767225600 + i * 90, 'unixepoch') || '.123456', 'team-1', 'user-1' FROM n");
  }
  auto pools = corvane::db::create_global_pool();
  if (!pools) return state.SkipWithError("pool failed");
  size_t bytes = 0;
  for (auto _ : state) {
    // Up to the body the HTTP server sends.
    auto response = corvane::http_server::from_api_response(corvane::http_server::api::projects::list_projects(*pools));
    bytes = response.body.size();
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["body_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ListProjects10k)->Unit(benchmark::kMillisecond);

void BM_GlobalPreparationUpToDate(benchmark::State& state) {
  AppData app_data;
  if (!corvane::db::run_global_migrations()) return state.SkipWithError("migrations failed");
  for (auto _ : state) {
    auto result = corvane::db::run_global_migrations();
    benchmark::DoNotOptimize(result.ok());
  }
}
BENCHMARK(BM_GlobalPreparationUpToDate)->Unit(benchmark::kMicrosecond);

}  // namespace
