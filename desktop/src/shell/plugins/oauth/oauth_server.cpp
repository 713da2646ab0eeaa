#include "shell/plugins/oauth/oauth_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <system_error>
#include <thread>

#include "shell/plugins/common/accept_loop.hpp"
#include "shell/plugins/common/fd.hpp"

namespace velmora_studio_lib::shell::plugins::oauth {
namespace {

using common::Fd;
using Clock = std::chrono::steady_clock;

// A browser's request head is small; a connection that sends more, or takes
// longer, is not a browser following a redirect.
constexpr size_t kHeadLimit = 16 * 1024;
constexpr auto kRequestTime = std::chrono::seconds(5);

std::optional<std::string> read_head(int fd, int stop_fd) {
  auto head = common::read_until(
      fd, Clock::now() + kRequestTime, kHeadLimit,
      [](const std::string& data) { return data.find("\r\n\r\n") != std::string::npos; }, stop_fd);
  if (!head || head->find("\r\n\r\n") == std::string::npos) return std::nullopt;
  return head;
}

void send_all(int fd, const std::string& data) { (void)common::send_all(fd, data); }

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
  Server(uint16_t port, OnUrl on_url) : port_(port), on_url_(std::move(on_url)) {}

  corvane::Result<void, std::string> listen(Fd listener) {
    auto loop = common::AcceptLoop::start(std::move(listener), [this](int fd, int stop_fd) { handle(fd, stop_fd); });
    if (!loop) return corvane::err(std::move(loop).error());
    loop_ = std::move(*loop);
    return {};
  }

 private:
  void handle(int fd, int stop_fd) {
    const auto head = read_head(fd, stop_fd);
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

  uint16_t port_;
  OnUrl on_url_;
  std::unique_ptr<common::AcceptLoop> loop_;  // last: stopped first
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
    auto server = std::make_unique<Server>(port, on_url_);
    if (auto listening = server->listen(std::move(listener)); !listening) return corvane::err(std::move(listening).error());
    std::lock_guard lock(mutex_);
    servers_[port] = std::move(server);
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
