#pragma once
// The signed-in user's access and refresh tokens in the OS keychain.
//
// The operations are synchronous: they call the keychain and may pause the
// calling thread (100 ms after a store, 100 ms and 150 ms between reads).
// Nothing is kept in memory; the keychain item is the only state. No log
// line ever carries a token.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "auth/auth_error.hpp"
#include "auth/keychain.hpp"
#include "util/result.hpp"

namespace corvane::auth {

inline constexpr std::string_view kService = "com.velmora.studio";
inline constexpr std::string_view kAccessTokenAccount = "access_token";
inline constexpr std::string_view kRefreshTokenAccount = "refresh_token";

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
  TokenStore(auth::Keychain& keychain, std::string service, Pauses pauses = {});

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

  auth::Keychain* keychain_;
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

}  // namespace corvane::auth
