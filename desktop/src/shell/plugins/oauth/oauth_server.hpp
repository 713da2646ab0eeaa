#pragma once
// The loopback server that receives the browser's redirect at the end of a
// sign-in. The browser is sent to "localhost", which names both loopback
// addresses, so it listens on 127.0.0.1 and [::1] on the first port of the
// caller's list that is free at both. Only a GET of the expected path whose `state` query parameter is the
// sign-in's own counts as the redirect: it gets a short page asking the user
// to return to the application, and its full URL goes to a callback (the
// shell sends it to the front end as "oauth://url"). Any other request (a
// local process or a web page guessing at the port) is answered 400 and
// handed nowhere, and the server goes on waiting for the real one. A server
// runs until it is cancelled, a later sign-in starts another, or its time
// limit passes.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/result.hpp"

namespace velmora_studio_lib::shell::plugins::oauth {

inline constexpr const char* kUrlEvent = "oauth://url";

// What the browser shows after the redirect.
inline constexpr const char* kReturnPage =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>Velmora Studio</title></head>"
    "<body style=\"font-family: sans-serif; text-align: center; margin-top: 20vh\">"
    "<h1>Sign-in received</h1><p>You can close this tab and return to Velmora Studio.</p></body></html>";

// What refuses a request that is not the redirect.
inline constexpr const char* kNotTheRedirectPage =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>Velmora Studio</title></head>"
    "<body style=\"font-family: sans-serif; text-align: center; margin-top: 20vh\">"
    "<h1>Not a sign-in of Velmora Studio</h1><p>This page was not sent by the sign-in Velmora Studio is waiting "
    "for.</p></body></html>";

// The "ports" of a start configuration ({"ports": [61234]}); an entry that
// is no port number is an error.
corvane::Result<std::vector<uint16_t>, std::string> ports_from_config(const nlohmann::json& config);

// What a redirect must carry: the sign-in's `state` and the path it comes
// to ("/" unless the configuration names another).
struct Expected {
  std::string state;
  std::string path = "/";
};

// {"ports": [...], "state": "<text>", "path": "/..."?}: the state is
// required (at least 16 characters), the path optional.
corvane::Result<Expected, std::string> expected_from_config(const nlohmann::json& config);

// True for a request target ("/path?query") on the expected path whose
// `state` parameter, percent-decoded, is the expected one.
bool is_expected_redirect(const std::string& target, const Expected& expected);

class OAuthServers {
 public:
  // Called on a thread of the server (one per connection) with
  // "http://localhost:<port><target>".
  using OnUrl = std::function<void(const std::string& url)>;

  // How long a server waits for its redirect.
  static constexpr std::chrono::minutes kDefaultLifetime{10};
  // How long a connection may take to send its request before it is
  // closed. A browser following the redirect sends it at once; a local
  // process that connects and sends nothing must not hold the sign-in, so
  // besides this limit a new connection takes the place of the oldest when
  // all are taken.
  static constexpr std::chrono::seconds kDefaultIdleLimit{3};

  // The addresses "localhost" names; one this machine does not have (no
  // IPv6 loopback) is left out, since nothing can listen there.
  static inline const std::vector<std::string> kLoopbackAddresses{"127.0.0.1", "::1"};

  explicit OAuthServers(OnUrl on_url, std::chrono::milliseconds lifetime = kDefaultLifetime,
                        std::chrono::milliseconds idle_limit = kDefaultIdleLimit,
                        std::vector<std::string> addresses = kLoopbackAddresses);
  ~OAuthServers();
  OAuthServers(const OAuthServers&) = delete;
  OAuthServers& operator=(const OAuthServers&) = delete;

  // Stops any server started before (one sign-in at a time), then starts
  // one on the first port of `ports` that can be bound at every address
  // (any free port when the list is empty) and returns that port. When
  // none can, the error names what holds each port; a port another program
  // listens on at either address is never taken.
  corvane::Result<uint16_t, std::string> start(const std::vector<uint16_t>& ports, Expected expected);

  // Stops the server on `port` and frees the port; nothing happens when no
  // server of ours runs there.
  void cancel(uint16_t port);

 private:
  class Server;

  OnUrl on_url_;
  std::chrono::milliseconds lifetime_;
  std::chrono::milliseconds idle_limit_;
  std::vector<std::string> addresses_;
  std::mutex mutex_;
  std::map<uint16_t, std::unique_ptr<Server>> servers_;
};

}  // namespace velmora_studio_lib::shell::plugins::oauth
