#pragma once
// The loopback server that receives the browser's redirect at the end of a
// sign-in. It listens on 127.0.0.1 on the first free port of the caller's
// list, answers every request with a short page asking the user to return to
// the application, and hands the full redirect URL of each request to a
// callback (the shell sends it to the front end as "oauth://url"). A server
// runs until it is cancelled.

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

// The "ports" of a start configuration ({"ports": [61234]}); an entry that
// is no port number is an error.
corvane::Result<std::vector<uint16_t>, std::string> ports_from_config(const nlohmann::json& config);

class OAuthServers {
 public:
  // Called on a thread of the server (one per connection) with
  // "http://localhost:<port><target>".
  using OnUrl = std::function<void(const std::string& url)>;

  explicit OAuthServers(OnUrl on_url);
  ~OAuthServers();
  OAuthServers(const OAuthServers&) = delete;
  OAuthServers& operator=(const OAuthServers&) = delete;

  // Starts a server on the first port of `ports` that can be bound (any free
  // port when the list is empty) and returns that port.
  corvane::Result<uint16_t, std::string> start(const std::vector<uint16_t>& ports);

  // Stops the server on `port` and frees the port; nothing happens when no
  // server of ours runs there.
  void cancel(uint16_t port);

 private:
  class Server;

  OnUrl on_url_;
  std::mutex mutex_;
  std::map<uint16_t, std::unique_ptr<Server>> servers_;
};

}  // namespace velmora_studio_lib::shell::plugins::oauth
