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
#include "util/peer_user.hpp"
#include "util/socket_address.hpp"

namespace velmora_studio_lib::shell::plugins::oauth {
namespace {

using common::Fd;
using Clock = std::chrono::steady_clock;

constexpr const char* kLogTarget = "velmora_studio_lib::shell::plugins::oauth";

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

// Why a port cannot be had at one address: another program's listener
// there is told apart, because it would receive the browser's redirect.
struct BindFailure {
  bool taken = false;
  std::string where;  // "127.0.0.1:61234", "[::1]:61234"
  std::string why;

  std::string text() const { return taken ? "another program listens on " + where : where + ": " + why; }
};

std::string shown(const std::string& address, uint16_t port) {
  return (address.find(':') != std::string::npos ? "[" + address + "]" : address) + ":" + std::to_string(port);
}

// A listener on <address>:<port> (0: a port of the kernel's choice); an
// empty Fd when the machine has no such address.
corvane::Result<Fd, BindFailure> bind_at(const std::string& address, uint16_t port) {
  const auto at = corvane::util::socket_address(address, port);
  if (!at) return corvane::err(BindFailure{false, address, "not an address"});
  const auto failure = [&] {
    return corvane::err(BindFailure{errno == EADDRINUSE, shown(address, port),
                                    std::error_code(errno, std::generic_category()).message()});
  };
  Fd fd(::socket(at->family(), SOCK_STREAM | SOCK_CLOEXEC, 0));
  // No IPv6 at all, or no such address on this machine: nobody can listen
  // there either, and the browser does not find it.
  if (!fd && (errno == EAFNOSUPPORT || errno == EPROTONOSUPPORT)) return Fd();
  if (!fd) return failure();
  // A port just freed by cancel may linger in TIME_WAIT; reusing it is safe
  // because no other listener can share it.
  const int on = 1;
  ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (::bind(fd.get(), at->get(), at->size) != 0) {
    if (errno == EADDRNOTAVAIL) return Fd();
    return failure();
  }
  // A long queue: a burst of connections waits there for its turn instead
  // of being dropped, which would leave the browser's to retry a second
  // later.
  if (::listen(fd.get(), SOMAXCONN) != 0) return failure();
  return fd;
}

uint16_t port_of(const Fd& listener) {
  sockaddr_storage storage{};
  socklen_t size = sizeof storage;
  if (::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&storage), &size) != 0) return 0;
  return ntohs(storage.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port
                                             : reinterpret_cast<sockaddr_in*>(&storage)->sin_port);
}

// One port at every address, or none: the browser is sent to "localhost",
// which names both loopback addresses, and another program at either of
// them would take the redirect.
corvane::Result<std::pair<std::vector<Fd>, uint16_t>, BindFailure> bind_everywhere(
    const std::vector<std::string>& addresses, uint16_t port) {
  std::vector<Fd> listeners;
  for (const std::string& address : addresses) {
    auto bound = bind_at(address, port);
    if (!bound) return corvane::err(std::move(bound).error());
    if (!*bound) continue;
    // The kernel picks at the first address; the others take its choice.
    if (port == 0) port = port_of(*bound);
    listeners.push_back(std::move(*bound));
  }
  if (listeners.empty()) return corvane::err(BindFailure{false, "port " + std::to_string(port), "no loopback address"});
  return std::pair<std::vector<Fd>, uint16_t>(std::move(listeners), port);
}

// A port of the kernel's choice at the first address may be another
// program's at the next one; so many tries find one free at all.
constexpr int kAnyPortTries = 16;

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

  corvane::Result<void, std::string> listen(std::vector<Fd> listeners, std::chrono::steady_clock::time_point until) {
    auto loop = common::AcceptLoop::start(
        std::move(listeners), [this](int fd, int stop_fd) { handle(fd, stop_fd); },
        common::AcceptLoop::Limits{kMaxConnections, kMaxWaiting, idle_limit_}, until,
        // Any user of the machine can reach the port; another user's
        // program must not receive or forge the sign-in, nor take one of
        // the few places the browser's connections need.
        [](int fd) { return corvane::util::admit_same_user(fd, "sign-in redirect server", kLogTarget); });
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

OAuthServers::OAuthServers(OnUrl on_url, std::chrono::milliseconds lifetime, std::chrono::milliseconds idle_limit,
                           std::vector<std::string> addresses)
    : on_url_(std::move(on_url)), lifetime_(lifetime), idle_limit_(idle_limit), addresses_(std::move(addresses)) {}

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
  const std::vector<uint16_t> candidates = ports.empty() ? std::vector<uint16_t>(kAnyPortTries, 0) : ports;
  std::vector<BindFailure> failures;
  for (const uint16_t candidate : candidates) {
    auto bound = bind_everywhere(addresses_, candidate);
    if (!bound) {
      // Of the kernel's picks, only the last failure is worth telling.
      if (candidate == 0) failures.clear();
      failures.push_back(std::move(bound).error());
      continue;
    }
    auto [listeners, port] = std::move(bound).value();
    auto server = std::make_unique<Server>(port, on_url_, expected, idle_limit_);
    if (auto listening = server->listen(std::move(listeners), std::chrono::steady_clock::now() + lifetime_);
        !listening) {
      return corvane::err(std::move(listening).error());
    }
    std::lock_guard lock(mutex_);
    servers_[port] = std::move(server);
    return port;
  }
  std::string message = "cannot receive the sign-in in this application: ";
  bool taken = false;
  for (size_t i = 0; i < failures.size(); ++i) {
    message += (i == 0 ? "" : "; ") + failures[i].text();
    taken = taken || failures[i].taken;
  }
  if (taken) message += ", where the browser returns to it. Close that program and sign in again.";
  return corvane::err(std::move(message));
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
