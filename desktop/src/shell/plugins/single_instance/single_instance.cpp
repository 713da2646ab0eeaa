#include "shell/plugins/single_instance/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <optional>
#include <thread>
#include <utility>

#include <nlohmann/json.hpp>

#include "shell/plugins/common/fd.hpp"
#include "utils/logging.hpp"

namespace velmora_studio_lib::shell::plugins::single_instance {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using common::Fd;

constexpr const char* kLogTarget = "velmora_studio_lib::shell::plugins::single_instance";
constexpr const char* kReceipt = "ok";
// A launch message is a few arguments; anything far larger is not one.
constexpr size_t kMessageLimit = 1 << 20;
constexpr int kConnectionReadMs = 2000;

std::string system_error(const std::string& what) {
  return what + ": " + std::error_code(errno, std::generic_category()).message();
}


corvane::Result<sockaddr_un, std::string> socket_address(const fs::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.native().size() >= sizeof address.sun_path) {
    return corvane::err("the socket path " + path.string() + " is too long");
  }
  std::memcpy(address.sun_path, path.c_str(), path.native().size() + 1);
  return address;
}

// Reads until the peer shuts its side down, within the limits.
std::optional<std::string> read_all(int fd, Clock::time_point deadline) {
  std::string data;
  char buffer[4096];
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd ready{fd, POLLIN, 0};
    if (left <= 0 || ::poll(&ready, 1, static_cast<int>(left)) <= 0) return std::nullopt;
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0) return std::nullopt;
    if (n == 0) return data;
    data.append(buffer, static_cast<size_t>(n));
    if (data.size() > kMessageLimit) return std::nullopt;
  }
}

bool send_all(int fd, const std::string& data) {
  for (size_t sent = 0; sent < data.size();) {
    const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

class ListeningGuard final : public Guard {
 public:
  ListeningGuard(Fd lock, Fd listener, Fd wake, fs::path socket_path, SecondInstanceCallback callback)
      : lock_(std::move(lock)),
        listener_(std::move(listener)),
        wake_(std::move(wake)),
        socket_path_(std::move(socket_path)),
        callback_(std::move(callback)),
        thread_([this] { listen(); }) {}

  ~ListeningGuard() override {
    const uint64_t one = 1;
    (void)::write(wake_.get(), &one, sizeof one);
    thread_.join();
    std::error_code ec;
    fs::remove(socket_path_, ec);
  }

 private:
  void listen() {
    while (true) {
      pollfd ready[2] = {{listener_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
      if (::poll(ready, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (ready[1].revents != 0) return;
      Fd connection(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (connection) serve(connection.get());
    }
  }

  void serve(int fd) {
    ucred peer{};
    socklen_t length = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != ::geteuid()) {
      CORVANE_WARN(kLogTarget, "Ignored a launch message from another user");
      return;
    }
    const auto message = read_all(fd, Clock::now() + std::chrono::milliseconds(kConnectionReadMs));
    if (!message) return;
    const auto json = nlohmann::json::parse(*message, nullptr, false);
    if (json.is_discarded() || !json.is_object() || !json.contains("args") || !json["args"].is_array()) {
      CORVANE_WARN(kLogTarget, "Ignored a malformed launch message");
      return;
    }
    Launch launch;
    for (const auto& arg : json["args"]) {
      if (arg.is_string()) launch.args.push_back(arg.get<std::string>());
    }
    if (json.contains("cwd") && json["cwd"].is_string()) launch.cwd = json["cwd"].get<std::string>();
    send_all(fd, kReceipt);
    callback_(launch);
  }

  Fd lock_;
  Fd listener_;
  Fd wake_;
  fs::path socket_path_;
  SecondInstanceCallback callback_;
  std::thread thread_;
};

corvane::Result<Acquired, std::string> forward(const fs::path& socket_path, const Launch& launch,
                                               std::chrono::milliseconds reach_limit) {
  auto address = socket_address(socket_path);
  if (!address) return corvane::err(std::move(address).error());
  const auto deadline = Clock::now() + reach_limit;
  const std::string message = nlohmann::json{{"args", launch.args}, {"cwd", launch.cwd}}.dump();
  while (true) {
    Fd connection(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!connection) return corvane::err(system_error("cannot create a socket"));
    if (::connect(connection.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) == 0) {
      if (!send_all(connection.get(), message) || ::shutdown(connection.get(), SHUT_WR) != 0) {
        return corvane::err(system_error("cannot hand the launch to the running instance"));
      }
      const auto receipt = read_all(connection.get(), deadline);
      if (receipt != kReceipt) return corvane::err(std::string("the running instance did not confirm the launch"));
      return Acquired(Forwarded{});
    }
    // The holder of the lock may still be starting and not listen yet.
    if (Clock::now() >= deadline) return corvane::err(system_error("cannot reach the running instance"));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace

corvane::Result<fs::path, std::string> default_runtime_dir() {
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime != '\0') {
    return fs::path(runtime);
  }
  std::error_code ec;
  const fs::path dir = fs::temp_directory_path(ec) / ("velmora-studio-" + std::to_string(::geteuid()));
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return corvane::err(system_error("cannot create " + dir.string()));
  struct stat info{};
  // Someone else's directory under that name must not receive our socket.
  if (::lstat(dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() ||
      (info.st_mode & 077) != 0) {
    return corvane::err(dir.string() + " is not a private directory of this user");
  }
  return dir;
}

corvane::Result<Acquired, std::string> acquire(const Options& options, const Launch& launch,
                                               SecondInstanceCallback on_second_instance) {
  fs::path dir = options.runtime_dir;
  if (dir.empty()) {
    auto found = default_runtime_dir();
    if (!found) return corvane::err(std::move(found).error());
    dir = *found;
  }
  const fs::path lock_path = dir / (options.app_id + ".lock");
  const fs::path socket_path = dir / (options.app_id + ".sock");

  // Close-on-exec: a restart into an update must not inherit the lock.
  Fd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (!lock) return corvane::err(system_error("cannot open " + lock_path.string()));
  if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK) return corvane::err(system_error("cannot lock " + lock_path.string()));
    return forward(socket_path, launch, options.reach_limit);
  }

  auto address = socket_address(socket_path);
  if (!address) return corvane::err(std::move(address).error());
  // With the lock held, a socket file left here belongs to an instance that
  // is gone.
  std::error_code ec;
  fs::remove(socket_path, ec);
  Fd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!listener) return corvane::err(system_error("cannot create a socket"));
  if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0 ||
      ::listen(listener.get(), 16) != 0) {
    return corvane::err(system_error("cannot listen on " + socket_path.string()));
  }
  Fd wake(::eventfd(0, EFD_CLOEXEC));
  if (!wake) return corvane::err(system_error("cannot create an event descriptor"));
  return Acquired(std::make_unique<ListeningGuard>(std::move(lock), std::move(listener), std::move(wake), socket_path,
                                                   std::move(on_second_instance)));
}

}  // namespace velmora_studio_lib::shell::plugins::single_instance
