#include "shell/plugins/oauth/oauth_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <system_error>
#include <thread>

#include "shell/plugins/common/fd.hpp"

namespace velmora_studio_lib::shell::plugins::oauth {
namespace {

using common::Fd;
using Clock = std::chrono::steady_clock;

// A browser's request head is small; a connection that sends more, or takes
// longer, is not a browser following a redirect.
constexpr size_t kHeadLimit = 16 * 1024;
constexpr auto kRequestTime = std::chrono::seconds(5);

std::optional<std::string> read_head(int fd) {
  std::string data;
  char buffer[2048];
  const auto deadline = Clock::now() + kRequestTime;
  while (data.find("\r\n\r\n") == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd ready{fd, POLLIN, 0};
    if (left <= 0 || ::poll(&ready, 1, static_cast<int>(left)) <= 0) return std::nullopt;
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return std::nullopt;
    data.append(buffer, static_cast<size_t>(n));
    if (data.size() > kHeadLimit) return std::nullopt;
  }
  return data;
}

void send_all(int fd, const std::string& data) {
  for (size_t sent = 0; sent < data.size();) {
    const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;
    sent += static_cast<size_t>(n);
  }
}

std::string answer(int status, const char* reason, const std::string& body) {
  return "HTTP/1.1 " + std::to_string(status) + " " + reason +
         "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" + body;
}

corvane::Result<std::pair<Fd, uint16_t>, std::string> bind_loopback(uint16_t port) {
  Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return corvane::err(std::string("cannot create a socket"));
  // A port just freed by cancel may linger in TIME_WAIT; reusing it is safe
  // because no other listener can share it.
  const int on = 1;
  ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  socklen_t length = sizeof address;
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd.get(), 16) != 0 ||
      ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return corvane::err(std::error_code(errno, std::generic_category()).message());
  }
  return std::pair<Fd, uint16_t>(std::move(fd), ntohs(address.sin_port));
}

}  // namespace

class OAuthServers::Server {
 public:
  Server(Fd listener, uint16_t port, OnUrl on_url)
      : listener_(std::move(listener)),
        wake_(::eventfd(0, EFD_CLOEXEC)),
        port_(port),
        on_url_(std::move(on_url)),
        thread_([this] { serve(); }) {}

  ~Server() {
    const uint64_t one = 1;
    (void)::write(wake_.get(), &one, sizeof one);
    thread_.join();
  }

 private:
  void serve() {
    while (true) {
      pollfd ready[2] = {{listener_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
      if (::poll(ready, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (ready[1].revents != 0) return;
      Fd connection(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (connection) handle(connection.get());
    }
  }

  void handle(int fd) {
    const auto head = read_head(fd);
    if (!head) return;
    const std::string line = head->substr(0, head->find("\r\n"));
    const size_t first = line.find(' ');
    const size_t second = line.find(' ', first + 1);
    if (first == std::string::npos || second == std::string::npos) {
      send_all(fd, answer(400, "Bad Request", ""));
      return;
    }
    const std::string method = line.substr(0, first);
    const std::string target = line.substr(first + 1, second - first - 1);
    if (method != "GET" || target.empty() || target.front() != '/') {
      send_all(fd, answer(405, "Method Not Allowed", ""));
      return;
    }
    // The page's icon is no redirect.
    if (target == "/favicon.ico") {
      send_all(fd, answer(404, "Not Found", ""));
      return;
    }
    send_all(fd, answer(200, "OK", kReturnPage));
    on_url_("http://localhost:" + std::to_string(port_) + target);
  }

  Fd listener_;
  Fd wake_;
  uint16_t port_;
  OnUrl on_url_;
  std::thread thread_;
};

corvane::Result<std::vector<uint16_t>, std::string> ports_from_config(const nlohmann::json& config) {
  std::vector<uint16_t> ports;
  if (!config.is_object() || !config.contains("ports")) return ports;
  if (!config["ports"].is_array()) return corvane::err(std::string("ports must be a list of port numbers"));
  for (const auto& port : config["ports"]) {
    if (!port.is_number_integer() || port.get<int64_t>() <= 0 || port.get<int64_t>() > 65535) {
      return corvane::err("invalid port " + port.dump());
    }
    ports.push_back(static_cast<uint16_t>(port.get<int64_t>()));
  }
  return ports;
}

OAuthServers::OAuthServers(OnUrl on_url) : on_url_(std::move(on_url)) {}

OAuthServers::~OAuthServers() = default;

corvane::Result<uint16_t, std::string> OAuthServers::start(const std::vector<uint16_t>& ports) {
  const std::vector<uint16_t> candidates = ports.empty() ? std::vector<uint16_t>{0} : ports;
  std::string reasons;
  for (const uint16_t candidate : candidates) {
    auto bound = bind_loopback(candidate);
    if (!bound) {
      reasons += (reasons.empty() ? "" : "; ") + std::to_string(candidate) + ": " + bound.error();
      continue;
    }
    auto [listener, port] = std::move(bound).value();
    std::lock_guard lock(mutex_);
    servers_[port] = std::make_unique<Server>(std::move(listener), port, on_url_);
    return port;
  }
  return corvane::err("no port available for the OAuth server (" + reasons + ")");
}

void OAuthServers::cancel(uint16_t port) {
  std::unique_ptr<Server> stopped;
  {
    std::lock_guard lock(mutex_);
    const auto it = servers_.find(port);
    if (it == servers_.end()) return;
    stopped = std::move(it->second);
    servers_.erase(it);
  }
  // Joined outside the lock: the server's thread may be in the callback.
}

}  // namespace velmora_studio_lib::shell::plugins::oauth
