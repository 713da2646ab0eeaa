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
// longer than the idle limit, is not a browser following a redirect.
constexpr size_t kHeadLimit = 16 * 1024;

std::optional<std::string> read_head(int fd, int stop_fd, std::chrono::milliseconds idle_limit) {
  auto head = common::read_until(
      fd, Clock::now() + idle_limit, kHeadLimit,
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
  // A long queue: a burst of connections waits there for its turn (each
  // may take the place of an idle one) instead of being dropped, which
  // would leave the browser's to retry a second later.
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd.get(), SOMAXCONN) != 0 ||
      ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return corvane::err(std::error_code(errno, std::generic_category()).message());
  }
  return std::pair<Fd, uint16_t>(std::move(fd), ntohs(address.sin_port));
}

}  // namespace

// A browser opens a few connections at most.
constexpr size_t kMaxConnections = 8;
// Connections that have sent nothing yet cost a descriptor each, no thread.
constexpr size_t kMaxWaiting = 64;
constexpr size_t kMinStateLength = 16;

std::string percent_decoded(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    const auto hex = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      return -1;
    };
    if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
      out += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
      i += 2;
    } else {
      out += text[i] == '+' ? ' ' : text[i];
    }
  }
  return out;
}

class OAuthServers::Server {
 public:
  Server(uint16_t port, OnUrl on_url, Expected expected, std::chrono::milliseconds idle_limit)
      : port_(port), on_url_(std::move(on_url)), expected_(std::move(expected)), idle_limit_(idle_limit) {}

  corvane::Result<void, std::string> listen(Fd listener, std::chrono::steady_clock::time_point until) {
    std::vector<Fd> listeners;
    listeners.push_back(std::move(listener));
    auto loop = common::AcceptLoop::start(
        std::move(listeners), [this](int fd, int stop_fd) { handle(fd, stop_fd); },
        common::AcceptLoop::Limits{kMaxConnections, kMaxWaiting, idle_limit_}, until);
    if (!loop) return corvane::err(std::move(loop).error());
    loop_ = std::move(*loop);
    return {};
  }

 private:
  void handle(int fd, int stop_fd) {
    const auto head = read_head(fd, stop_fd, idle_limit_);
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
    if (!is_expected_redirect(target, expected_)) {
      send_all(fd, answer(400, "Bad Request", kNotTheRedirectPage));
      return;
    }
    send_all(fd, answer(200, "OK", kReturnPage));
    on_url_("http://localhost:" + std::to_string(port_) + target);
  }

  uint16_t port_;
  OnUrl on_url_;
  Expected expected_;
  std::chrono::milliseconds idle_limit_;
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

corvane::Result<Expected, std::string> expected_from_config(const nlohmann::json& config) {
  Expected expected;
  const auto state = config.is_object() ? config.find("state") : config.end();
  if (state == config.end() || !state->is_string() || state->get<std::string>().size() < kMinStateLength) {
    return corvane::err("the OAuth server needs the sign-in's state (a text of at least " +
                        std::to_string(kMinStateLength) + " characters)");
  }
  expected.state = state->get<std::string>();
  if (const auto path = config.find("path"); path != config.end()) {
    if (!path->is_string() || !path->get<std::string>().starts_with("/")) {
      return corvane::err(std::string("the OAuth server's path must start with /"));
    }
    expected.path = path->get<std::string>();
  }
  return expected;
}

bool is_expected_redirect(const std::string& target, const Expected& expected) {
  const size_t question = target.find('?');
  if (target.substr(0, question) != expected.path || question == std::string::npos) return false;
  std::string_view query = std::string_view(target).substr(question + 1);
  if (const size_t hash = query.find('#'); hash != std::string_view::npos) query = query.substr(0, hash);
  // Exactly one state, and it must be the sign-in's.
  std::optional<std::string> state;
  while (!query.empty()) {
    const size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    const size_t equals = pair.find('=');
    if (percent_decoded(pair.substr(0, equals)) == "state") {
      if (state) return false;
      state = equals == std::string_view::npos ? "" : percent_decoded(pair.substr(equals + 1));
    }
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
  }
  return state == expected.state;
}

OAuthServers::OAuthServers(OnUrl on_url, std::chrono::milliseconds lifetime, std::chrono::milliseconds idle_limit)
    : on_url_(std::move(on_url)), lifetime_(lifetime), idle_limit_(idle_limit) {}

OAuthServers::~OAuthServers() = default;

corvane::Result<uint16_t, std::string> OAuthServers::start(const std::vector<uint16_t>& ports, Expected expected) {
  {
    // The earlier sign-in is over: its server would only be one more
    // listener (and thread) for a redirect nobody waits for.
    std::map<uint16_t, std::unique_ptr<Server>> earlier;
    {
      std::lock_guard lock(mutex_);
      earlier.swap(servers_);
    }
  }
  const std::vector<uint16_t> candidates = ports.empty() ? std::vector<uint16_t>{0} : ports;
  std::string reasons;
  for (const uint16_t candidate : candidates) {
    auto bound = bind_loopback(candidate);
    if (!bound) {
      reasons += (reasons.empty() ? "" : "; ") + std::to_string(candidate) + ": " + bound.error();
      continue;
    }
    auto [listener, port] = std::move(bound).value();
    auto server = std::make_unique<Server>(port, on_url_, expected, idle_limit_);
    if (auto listening = server->listen(std::move(listener), std::chrono::steady_clock::now() + lifetime_);
        !listening) {
      return corvane::err(std::move(listening).error());
    }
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
