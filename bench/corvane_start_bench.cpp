// `corvane start` as its own process, the way a user or a script runs it:
// the time from exec to the first answered HealthCheck on an app data
// directory that an earlier start has prepared, HealthCheck latency over
// loopback from one and from eight concurrent clients, and the resident
// memory of the backend while it is idle; and, for comparison, how long
// `corvane --help` takes to load and exit.
#include <benchmark/benchmark.h>

#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>

#include "corvane.grpc.pb.h"
#include "process/process.hpp"

namespace {

namespace fs = std::filesystem;
namespace process = corvane::process;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto START_TIMEOUT = 30s;
// The pause between two HealthCheck attempts while the backend starts: the
// resolution of the start-up figure.
constexpr auto POLL_PAUSE = 1ms;
constexpr auto POLL_DEADLINE = 200ms;
constexpr auto LATENCY_RUN = 3s;

// A port the kernel hands out for 127.0.0.1, so that no run waits on the
// backend's own search for a free port.
uint16_t free_port() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  const bool bound = fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
                     getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0;
  if (fd >= 0) close(fd);
  return bound ? ntohs(addr.sin_port) : 0;
}

// App data, sidecar (with the fake uv, which answers the background cache
// prune) and resources directories under a fresh temporary root.
class Install {
 public:
  Install() {
    std::string pattern = (fs::temp_directory_path() / "corvane-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    root_ = pattern;
    fs::create_directories(sidecar());
    fs::create_directories(resources());
    fs::copy_file(fs::path(VELMORA_FIXTURES_DIR) / "fake_uv.py", sidecar() / "uv");
    fs::permissions(sidecar() / "uv", fs::perms::owner_all, fs::perm_options::add);
  }
  ~Install() {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  Install(const Install&) = delete;
  Install& operator=(const Install&) = delete;

  fs::path app_data() const { return root_ / "app data"; }
  fs::path sidecar() const { return root_ / "sidecar"; }
  fs::path resources() const { return root_ / "resources"; }

 private:
  fs::path root_;
};

std::unique_ptr<corvane::EnvManager::Stub> stub_for(uint16_t port) {
  grpc::ChannelArguments args;
  // A fresh connection per channel: no reconnect back-off carried over from
  // the refused attempts of an earlier channel.
  args.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
  return corvane::EnvManager::NewStub(
      grpc::CreateCustomChannel("127.0.0.1:" + std::to_string(port), grpc::InsecureChannelCredentials(), args));
}

grpc::Status health_check(corvane::EnvManager::Stub& stub, std::chrono::milliseconds deadline) {
  grpc::ClientContext context;
  context.set_deadline(std::chrono::system_clock::now() + deadline);
  corvane::Empty request;
  corvane::HealthCheckResponse response;
  return stub.HealthCheck(&context, request, &response);
}

// What is waiting on a pipe, without blocking.
std::string drain(int fd) {
  std::string text;
  char buffer[4096];
  pollfd p{fd, POLLIN, 0};
  while (poll(&p, 1, 0) > 0 && (p.revents & POLLIN) != 0) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  return text;
}

// One `corvane start`, ended with SIGTERM when the object goes away. The
// bench is its parent, so the backend also ends on its own should the bench
// die first.
class Backend {
 public:
  explicit Backend(const Install& install) : port_(free_port()) {
    process::Command command(CORVANE_BINARY);
    command.arg("start")
        .arg("-d").arg(install.app_data().string())
        .arg("-s").arg(install.sidecar().string())
        .arg("-r").arg(install.resources().string())
        .arg("--grpc-port").arg(std::to_string(port_))
        .arg("--http-port").arg("0")
        .set_stdout(process::Stdio::Null)
        // Kept for the message of a failed start; the few start-up lines fit the pipe.
        .set_stderr(process::Stdio::Piped);
    started_ = Clock::now();
    auto child = process::spawn(command);
    if (!child) throw std::runtime_error("cannot start corvane: " + child.error());
    child_ = std::move(child).value();
  }
  ~Backend() {
    if (process::signal(child_.pid, SIGTERM) && process::wait(child_.pid, 10s)) return;
    (void)process::signal(child_.pid, SIGKILL);
    process::wait(child_.pid, 10s);
  }
  Backend(const Backend&) = delete;
  Backend& operator=(const Backend&) = delete;

  // Polls HealthCheck, each attempt over a new channel, until one is
  // answered; gives the time from the spawn to that answer.
  std::optional<Clock::duration> wait_until_healthy() {
    const auto give_up = started_ + START_TIMEOUT;
    while (Clock::now() < give_up) {
      if (!process::is_running(child_.pid)) return std::nullopt;
      auto stub = stub_for(port_);
      if (health_check(*stub, POLL_DEADLINE).ok()) return Clock::now() - started_;
      std::this_thread::sleep_for(POLL_PAUSE);
    }
    return std::nullopt;
  }

  std::string failure_text() {
    const std::string stderr_text = drain(child_.stderr_pipe.get());
    const auto status = process::exit_status(child_.pid);
    return "corvane start gave no HealthCheck answer (" + (status ? status->to_string() : "still running") +
           "): " + stderr_text;
  }

  uint16_t port() const { return port_; }

  // VmRSS of the backend in bytes, 0 when it cannot be read.
  double resident_bytes() const {
    std::ifstream status("/proc/" + std::to_string(child_.pid) + "/status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) * 1024.0;
    }
    return 0;
  }

 private:
  uint16_t port_;
  Clock::time_point started_;
  process::Child child_;
};

double min_of(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }
double max_of(const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); }

// Twenty single runs, each timed by the benchmark itself, reported as their
// median, mean, minimum and maximum.
void timed_runs(benchmark::internal::Benchmark* runs) {
  runs->UseManualTime()
      ->Unit(benchmark::kMillisecond)
      ->Iterations(1)
      ->Repetitions(20)
      ->ComputeStatistics("min", min_of)
      ->ComputeStatistics("max", max_of)
      ->DisplayAggregatesOnly(true);
}

// A backend that has answered HealthCheck.
std::unique_ptr<Backend> healthy_backend(const Install& install) {
  auto backend = std::make_unique<Backend>(install);
  if (!backend->wait_until_healthy()) throw std::runtime_error(backend->failure_text());
  return backend;
}

// The app data directory after one complete start: metadata file and global
// database exist, as on every start but the first.
const Install& prepared_install() {
  static const Install install;
  static const bool prepared = healthy_backend(install) != nullptr;
  (void)prepared;
  return install;
}

void BM_StartToFirstHealthCheck(benchmark::State& state) {
  const Install& install = prepared_install();
  for (auto _ : state) {
    Backend backend(install);
    const auto took = backend.wait_until_healthy();
    if (!took) {
      state.SkipWithError(backend.failure_text().c_str());
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(*took).count());
  }
}
BENCHMARK(BM_StartToFirstHealthCheck)->Apply(timed_runs);

// The part of the start that is loading: `corvane --help` from exec to its
// exit, the binary and its shared libraries loaded and nothing started.
void BM_HelpExecToExit(benchmark::State& state) {
  const auto command = process::Command(CORVANE_BINARY).arg("--help").set_stdout(process::Stdio::Null);
  for (auto _ : state) {
    const auto spawned = Clock::now();
    auto child = process::spawn(command);
    const auto status = child ? process::wait(child->pid, START_TIMEOUT) : std::nullopt;
    if (!status || !status->success()) {
      state.SkipWithError("corvane --help failed");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - spawned).count());
  }
}
BENCHMARK(BM_HelpExecToExit)->Apply(timed_runs);

// Nearest-rank percentile of sorted samples.
double percentile(const std::vector<double>& sorted, double p) {
  const auto rank = static_cast<size_t>(std::ceil(p * static_cast<double>(sorted.size())));
  return sorted[std::clamp<size_t>(rank, 1, sorted.size()) - 1];
}

// range(0) clients, each on its own channel, call HealthCheck back to back
// for a fixed time against one running backend.
void BM_HealthCheckLatency(benchmark::State& state) {
  static const std::unique_ptr<Backend> backend = healthy_backend(prepared_install());
  const auto clients = static_cast<size_t>(state.range(0));
  for (auto _ : state) {
    std::vector<double> latencies_us;
    std::mutex merge;
    bool failed = false;
    const auto begin = Clock::now();
    std::vector<std::thread> threads;
    for (size_t i = 0; i < clients; ++i) {
      threads.emplace_back([&] {
        auto stub = stub_for(backend->port());
        std::vector<double> own;
        bool ok = health_check(*stub, 5s).ok();  // connects before the clock matters
        while (ok && Clock::now() - begin < LATENCY_RUN) {
          const auto sent = Clock::now();
          ok = health_check(*stub, 5s).ok();
          own.push_back(std::chrono::duration<double, std::micro>(Clock::now() - sent).count());
        }
        std::lock_guard lock(merge);
        failed = failed || !ok;
        latencies_us.insert(latencies_us.end(), own.begin(), own.end());
      });
    }
    for (auto& thread : threads) thread.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    if (failed || latencies_us.empty()) {
      state.SkipWithError("HealthCheck failed");
      break;
    }
    state.SetIterationTime(seconds);
    std::sort(latencies_us.begin(), latencies_us.end());
    state.counters["calls_per_s"] = static_cast<double>(latencies_us.size()) / seconds;
    state.counters["p50_us"] = percentile(latencies_us, 0.50);
    state.counters["p99_us"] = percentile(latencies_us, 0.99);
  }
}
BENCHMARK(BM_HealthCheckLatency)->ArgName("clients")->Arg(1)->Arg(8)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

// A backend that has answered one HealthCheck and then sat idle, after its
// background uv cache prune has finished.
void BM_IdleResidentMemory(benchmark::State& state) {
  for (auto _ : state) {
    Backend backend(prepared_install());
    if (!backend.wait_until_healthy()) {
      state.SkipWithError(backend.failure_text().c_str());
      break;
    }
    std::this_thread::sleep_for(2s);
    state.counters["rss_MB"] = backend.resident_bytes() / 1e6;
  }
}
BENCHMARK(BM_IdleResidentMemory)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
