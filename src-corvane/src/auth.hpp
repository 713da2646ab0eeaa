#pragma once
// The signed-in user's access and refresh tokens in the OS keychain, the
// error of every auth operation with its HTTP answer, and the relay that
// posts a form to the identity provider for the web front end.
//
// The operations are synchronous: they call the keychain and may pause the
// calling thread (100 ms after a store, 100 ms and 150 ms between reads).
// Nothing is kept in memory; the keychain item is the only state. No log
// line ever carries a token.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "keychain.hpp"
#include "utils/result.hpp"

namespace corvane::auth {

inline constexpr std::string_view kService = "com.velmora.studio";
inline constexpr std::string_view kAccessTokenAccount = "access_token";
inline constexpr std::string_view kRefreshTokenAccount = "refresh_token";
inline constexpr const char* kLogTarget = "corvane::auth";

class AuthError {
 public:
  enum class Kind { KeyringError, SerializationError, NetworkError };

  AuthError(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}
  static AuthError keyring(std::string message) { return {Kind::KeyringError, std::move(message)}; }
  static AuthError serialization(std::string message) { return {Kind::SerializationError, std::move(message)}; }
  static AuthError network(std::string message) { return {Kind::NetworkError, std::move(message)}; }

  Kind kind() const { return kind_; }
  const std::string& message() const { return message_; }

  // "Keyring error: <message>", "Serialization error: ..." or "Network error: ...".
  std::string display() const;
  // KeyringError("<message as a quoted string>").
  std::string debug() const;
  // 404 for a KeyringError whose message contains "not found", else 500.
  int http_status() const;
  // The compact JSON {"error": <display form>}.
  std::string http_body() const;

  bool operator==(const AuthError&) const = default;

 private:
  Kind kind_;
  std::string message_;
};

// The success of every token operation: status "success" and either a
// message (stores and deletes) or the token (reads).
struct TokenResponse {
  std::string status = "success";
  std::optional<std::string> message;
  std::optional<std::string> token;

  static TokenResponse with_message(std::string message) { return {"success", std::move(message), std::nullopt}; }
  static TokenResponse with_token(std::string token) { return {"success", std::nullopt, std::move(token)}; }

  // Compact JSON with the members in the order status, message, token;
  // absent members left out.
  std::string to_json() const;

  bool operator==(const TokenResponse&) const = default;
};

using TokenResult = Result<TokenResponse, AuthError>;

// The pauses of the store, parameters so that tests stay fast.
struct Pauses {
  // After a successful set, before reporting success.
  std::chrono::milliseconds after_store{100};
  // Before read attempt n (n = 2, 3) the thread sleeps n times this step.
  std::chrono::milliseconds read_retry_step{50};
};

// The two tokens over one keychain under one service name. Holds no state of
// its own beyond these settings; safe to use from several threads.
class TokenStore {
 public:
  // The Secret Service under "com.velmora.studio" with the standard pauses.
  TokenStore();
  TokenStore(keychain::Keychain& keychain, std::string service, Pauses pauses = {});

  TokenResult store_access_token(std::string_view token) const;
  TokenResult store_refresh_token(std::string_view token) const;
  TokenResult get_access_token() const;
  TokenResult get_refresh_token() const;
  TokenResult delete_access_token() const;
  TokenResult delete_refresh_token() const;

  // Up to 3 reads of (service, account); a missing item ends at once with
  // "No <label> found", other failures are retried.
  TokenResult get_token_with_retry(std::string_view account, std::string_view label) const;

  const std::string& service() const { return service_; }

 private:
  struct TokenKind;
  static const TokenKind kAccess;
  static const TokenKind kRefresh;
  TokenResult store(const TokenKind& kind, std::string_view token) const;
  TokenResult remove(const TokenKind& kind) const;

  keychain::Keychain* keychain_;
  std::string service_;
  Pauses pauses_;
};

// The operations on the user's keychain under "com.velmora.studio".
TokenResult store_access_token(std::string_view token);
TokenResult store_refresh_token(std::string_view token);
TokenResult get_access_token();
TokenResult get_refresh_token();
TokenResult delete_access_token();
TokenResult delete_refresh_token();
TokenResult get_token_with_retry(std::string_view service, std::string_view account, std::string_view label);

// Settings of the relay's HTTP client, parameters so that tests can point
// it at a loopback fake and a private trust store.
struct RelaySettings {
  long max_redirects = 10;
  // A CA bundle to trust instead of the system store; empty: the system's.
  std::string ca_file;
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
// it is not JSON. Proxies come from the environment; there is no timeout.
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
