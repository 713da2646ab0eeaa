// What finding the user behind an accepted loopback connection costs, the
// check the HTTP, gRPC and sign-in redirect servers make for every
// connection they accept: through the kernel's socket diagnostics, and
// through its socket tables, whose cost grows with every socket of the
// machine (TIME_WAIT ones included). The counter "sockets" is how many the
// tables listed when the run started.

#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "util/peer_user.hpp"

namespace {

struct Connection {
  int listener = -1, client = -1, accepted = -1;

  Connection() {
    listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ::bind(listener, reinterpret_cast<sockaddr*>(&address), size);
    ::listen(listener, 1);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);
    client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ::connect(client, reinterpret_cast<sockaddr*>(&address), size);
    accepted = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  }
  ~Connection() {
    for (const int fd : {accepted, client, listener}) ::close(fd);
  }
};

double sockets_listed() {
  double rows = 0;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    for (std::string line; std::getline(in, line);) ++rows;
    rows -= 1;  // the heading
  }
  return rows;
}

void run(benchmark::State& state, const corvane::util::PeerLookup& lookup) {
  const Connection connection;
  state.counters["sockets"] = sockets_listed();
  for (auto _ : state) {
    auto owner = corvane::util::peer_user(connection.accepted, lookup);
    if (!owner) {
      state.SkipWithError(owner.error().c_str());
      break;
    }
    benchmark::DoNotOptimize(*owner);
  }
}

void BM_PeerUserBySocketDiagnostics(benchmark::State& state) { run(state, {}); }
void BM_PeerUserBySocketTables(benchmark::State& state) { run(state, {false, {}}); }

BENCHMARK(BM_PeerUserBySocketDiagnostics)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PeerUserBySocketTables)->Unit(benchmark::kMicrosecond);

}  // namespace
