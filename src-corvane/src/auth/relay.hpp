#pragma once
// The relay that posts a form to the identity provider for the web front end.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "auth/auth_error.hpp"
#include "util/result.hpp"

namespace corvane::auth {

// Settings of the relay's HTTP client, parameters so that tests can point
// it at a loopback fake and a private trust store.
struct RelaySettings {
  long max_redirects = 10;
  // A CA bundle to trust instead of the system store; empty: the system's.
  std::string ca_file;
  // The most of an answer's body that a call keeps (the identity server's
  // answers are a few kilobytes); a longer one ends the call's transfer and
  // counts as unreadable.
  size_t max_answer_bytes = 1024 * 1024;
};

using RelayResult = Result<nlohmann::json, AuthError>;

// A relay call under way. Destroying it abandons the call: its connection
// is closed, and once the destructor has returned its `done` is not called.
class RelayCall {
 public:
  struct Transfer;
  RelayCall() = default;
  explicit RelayCall(std::shared_ptr<Transfer> transfer) : transfer_(std::move(transfer)) {}
  RelayCall(RelayCall&&) noexcept = default;
  RelayCall& operator=(RelayCall&&) noexcept;
  RelayCall(const RelayCall&) = delete;
  RelayCall& operator=(const RelayCall&) = delete;
  ~RelayCall();

 private:
  std::shared_ptr<Transfer> transfer_;
};

// The identity-provider relay. Every call posts the string members of
// `params` (an object) as a form to `url` and yields the answer parsed as
// JSON, or {"error":"Failed to parse response","status_code":<status>} when
// it is not JSON or longer than the settings allow. Proxies come from the environment; there is no timeout.
// Errors: SerializationError "Params must be an object", NetworkError
// "Failed to create HTTP client: ..." or "Request failed: ...".
//
// Calls hold no thread while they wait for the network: they all run on one
// thread of the relay's own (started by the first call) through libcurl's
// multi interface. Each call still has a client of its own: no connection,
// session, DNS answer or cookie passes from one call to another.
class Relay {
 public:
  using Done = std::function<void(RelayResult)>;

  explicit Relay(RelaySettings settings = {});
  // Abandons the calls still under way.
  ~Relay();
  Relay(const Relay&) = delete;
  Relay& operator=(const Relay&) = delete;

  // Starts a call; `done` gets its result once, on the relay's thread, or
  // before start returns when the call fails before anything is sent.
  RelayCall start(const std::string& url, const nlohmann::json& params, Done done);

  struct Engine;

 private:
  RelaySettings settings_;
  std::shared_ptr<Engine> engine_;
};

}  // namespace corvane::auth
