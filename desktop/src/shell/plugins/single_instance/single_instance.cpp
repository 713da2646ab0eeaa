#include "shell/plugins/single_instance/single_instance.hpp"

#include <fcntl.h>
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

#include "shell/plugins/common/accept_loop.hpp"
#include "shell/plugins/common/fd.hpp"
#include "util/logging.hpp"

namespace velmora_studio_lib::shell::plugins::single_instance {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using common::Fd;

constexpr const char* kLogTarget = "velmora_studio_lib::shell::plugins::single_instance";
constexpr const char* kReceipt = "ok";
constexpr std::string_view kRefusal = "refused: ";
constexpr int kConnectionReadMs = 2000;
// Connections that have sent nothing yet cost a descriptor each, no thread.
constexpr size_t kMaxWaiting = 64;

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

// Everything the peer sends until it shuts its side down; a message past
// the limit comes back as soon as it is known to be too long (one byte
// more than the limit, or a little beyond).
std::optional<std::string> read_all(int fd, Clock::time_point deadline, int stop_fd = -1) {
  return common::read_until(
      fd, deadline, 2 * kMessageLimit, [](const std::string& data) { return data.size() > kMessageLimit; }, stop_fd);
}

std::string too_large_reason() {
  return "the launch arguments are larger than the " + std::to_string(kMessageLimit >> 20) +
         " MiB the running instance takes";
}

class ListeningGuard final : public Guard {
 public:
  ListeningGuard(Fd lock, fs::path socket_path, SecondInstanceCallback callback)
      : lock_(std::move(lock)), socket_path_(std::move(socket_path)), callback_(std::move(callback)) {}

  ~ListeningGuard() override {
    loop_.reset();
    std::error_code ec;
    fs::remove(socket_path_, ec);
  }

  corvane::Result<void, std::string> listen(Fd listener) {
    std::vector<Fd> listeners;
    listeners.push_back(std::move(listener));
    auto loop = common::AcceptLoop::start(
        std::move(listeners), [this](int fd, int stop_fd) { serve(fd, stop_fd); },
        common::AcceptLoop::Limits{kMaxConnections, kMaxWaiting, std::chrono::milliseconds(kConnectionReadMs)});
    if (!loop) return corvane::err(std::move(loop).error());
    loop_ = std::move(*loop);
    return {};
  }

 private:
  void serve(int fd, int stop_fd) {
    ucred peer{};
    socklen_t length = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != ::geteuid()) {
      CORVANE_WARN(kLogTarget, "Ignored a launch message from another user");
      return;
    }
    const auto message = read_all(fd, Clock::now() + std::chrono::milliseconds(kConnectionReadMs), stop_fd);
    if (!message) return;
    // Answered, so that the new launch can say why it ends.
    const auto refuse = [&](const std::string& reason) {
      CORVANE_WARN(kLogTarget, "Refused a launch message: ", reason);
      common::send_all(fd, std::string(kRefusal) + reason);
    };
    if (message->size() > kMessageLimit) return refuse(too_large_reason());
    const auto json = nlohmann::json::parse(*message, nullptr, false);
    if (json.is_discarded() || !json.is_object() || !json.contains("args") || !json["args"].is_array()) {
      return refuse("a malformed launch message");
    }
    Launch launch;
    for (const auto& arg : json["args"]) {
      if (arg.is_string()) launch.args.push_back(arg.get<std::string>());
    }
    if (json.contains("cwd") && json["cwd"].is_string()) launch.cwd = json["cwd"].get<std::string>();
    common::send_all(fd, kReceipt);
    callback_(launch);
  }

  Fd lock_;
  fs::path socket_path_;
  SecondInstanceCallback callback_;
  std::unique_ptr<common::AcceptLoop> loop_;  // last: stopped first
};

// Another process holds the lock: whatever happens from here on, this
// launch does not become a second instance.
Acquired forward(const fs::path& socket_path, const Launch& launch, std::chrono::milliseconds reach_limit) {
  auto address = socket_address(socket_path);
  if (!address) return Refused{std::move(address).error()};
  const auto deadline = Clock::now() + reach_limit;
  // Arguments are bytes, not always UTF-8 (a file name, say); JSON text must
  // be, so stray bytes become U+FFFD rather than failing the launch.
  const std::string message = nlohmann::json{{"args", launch.args}, {"cwd", launch.cwd}}.dump(
      -1, ' ', false, nlohmann::json::error_handler_t::replace);
  if (message.size() > kMessageLimit) return Refused{too_large_reason()};
  while (true) {
    Fd connection(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!connection) return Refused{system_error("cannot create a socket")};
    if (::connect(connection.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) == 0) {
      if (!common::send_all(connection.get(), message) || ::shutdown(connection.get(), SHUT_WR) != 0) {
        return Refused{system_error("cannot hand the launch to the running instance")};
      }
      const auto receipt = read_all(connection.get(), deadline);
      if (receipt == kReceipt) return Forwarded{};
      if (receipt && receipt->starts_with(kRefusal)) return Refused{receipt->substr(kRefusal.size())};
      return Refused{"the running instance did not confirm the launch"};
    }
    // The holder of the lock may still be starting and not listen yet.
    if (Clock::now() >= deadline) return Refused{system_error("cannot reach the running instance")};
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
  auto guard = std::make_unique<ListeningGuard>(std::move(lock), socket_path, std::move(on_second_instance));
  if (auto listening = guard->listen(std::move(listener)); !listening) return corvane::err(std::move(listening).error());
  return Acquired(std::move(guard));
}

}  // namespace velmora_studio_lib::shell::plugins::single_instance
