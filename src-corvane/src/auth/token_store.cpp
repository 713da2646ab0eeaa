/*
 * Stores, reads and deletes an access token and a refresh token through a Keychain, and turns each
 * outcome into a TokenResult whose success holds a TokenResponse with a message or the token. Both
 * tokens go through one store path and one remove path, driven by a TokenKind that gives the
 * account name and the wording of messages and log lines. A store whose first failure names a
 * duplicate item deletes the item and tries once more. A read tries up to three times, with pauses
 * that grow. The free functions at the end send each call to one process-wide store on the secret
 * service, which is built on first use.
 */
#include "auth/token_store.hpp"

#include <thread>

#include <nlohmann/json.hpp>

#include "util/logging.hpp"
#include "util/text.hpp"

namespace corvane::auth {
namespace {

// Keychain failures whose text names an item that already exists take the
// delete-and-retry path of a store.
constexpr std::string_view kDuplicateMarkers[] = {"already exists", "duplicate"};

// An indent of -1 gives a single line, and the replace handler puts a replacement character in
// place of invalid UTF-8 instead of throwing.
std::string dump_compact(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// The match is a case-sensitive substring search anywhere in the text, so "Duplicate" with a
// capital letter does not match.
bool is_duplicate_error(std::string_view text) {
  for (const auto marker : kDuplicateMarkers) {
    if (text.find(marker) != std::string_view::npos) return true;
  }
  return false;
}

// A zero or negative duration skips the sleep, which lets callers pass zero pauses and run without
// waiting.
void pause(std::chrono::milliseconds duration) {
  if (duration.count() > 0) std::this_thread::sleep_for(duration);
}

}  // namespace

// Keys come out in insertion order (status, then message, then token), and an empty optional
// leaves its key out.
std::string TokenResponse::to_json() const {
  nlohmann::ordered_json out;
  out["status"] = status;
  if (message) out["message"] = *message;
  if (token) out["token"] = *token;
  return dump_compact(out);
}

// ---- TokenStore --------------------------------------------------------------

// The words that differ between the two tokens.
struct TokenStore::TokenKind {
  std::string_view account;
  std::string_view label;              // "access token"
  std::string_view capitalised_label;  // "Access token"
  std::string_view store_prefix;       // "store_access_token: "
  std::string_view delete_prefix;      // "delete_access_token: "
  // Only the refresh variant logs a failure to create the entry handle.
  bool logs_entry_failure;
};

// The two kinds differ only in their words, their account, and whether a failure to make the entry
// is logged before it is returned.
const TokenStore::TokenKind TokenStore::kAccess{kAccessTokenAccount, "access token", "Access token",
                                               "store_access_token: ", "delete_access_token: ", false};
const TokenStore::TokenKind TokenStore::kRefresh{kRefreshTokenAccount, "refresh token", "Refresh token",
                                                "store_refresh_token: ", "delete_refresh_token: ", true};

TokenStore::TokenStore() : TokenStore(auth::secret_service(), std::string(kService)) {}

TokenStore::TokenStore(auth::Keychain& keychain, std::string service, Pauses pauses)
    : keychain_(&keychain), service_(std::move(service)), pauses_(pauses) {}

TokenResult TokenStore::store_access_token(std::string_view token) const { return store(kAccess, token); }
TokenResult TokenStore::store_refresh_token(std::string_view token) const { return store(kRefresh, token); }
TokenResult TokenStore::delete_access_token() const { return remove(kAccess); }
TokenResult TokenStore::delete_refresh_token() const { return remove(kRefresh); }

TokenResult TokenStore::get_access_token() const { return get_token_with_retry(kAccess.account, kAccess.label); }

TokenResult TokenStore::get_refresh_token() const {
  CORVANE_INFO(kLogTarget, "get_refresh_token: Attempting to retrieve token for service: ", service_);
  auto result = get_token_with_retry(kRefresh.account, kRefresh.label);
  if (result) {
    CORVANE_INFO(kLogTarget, "get_refresh_token: Successfully retrieved refresh token");
  } else {
    CORVANE_WARN(kLogTarget, "get_refresh_token: Failed to retrieve token: ", result.error().debug());
  }
  return result;
}

// A failure to make the entry returns at once. The secret is never deleted unless the first write
// fails with a duplicate error.
TokenResult TokenStore::store(const TokenKind& kind, std::string_view token) const {
  const auto prefix = kind.store_prefix;
  CORVANE_INFO(kLogTarget, prefix, "Attempting to store token for service: ", service_);
  auto entry = keychain_->entry(service_, kind.account);
  if (!entry) {
    const auto& text = entry.error().text;
    if (kind.logs_entry_failure) CORVANE_ERROR(kLogTarget, prefix, "Failed to create keyring entry: ", text);
    return err(AuthError::keyring("Failed to create keyring entry: " + text));
  }
  CORVANE_DEBUG(kLogTarget, prefix, "Created keyring entry, attempting to set password");

  // Both success paths wait for pauses_.after_store before they report success, so the pause
  // applies after a retry as well.
  const auto stored = [&](std::string_view log_suffix) -> TokenResult {
    pause(pauses_.after_store);
    CORVANE_INFO(kLogTarget, prefix, "Successfully stored ", kind.label, log_suffix);
    return TokenResponse::with_message(std::string(kind.capitalised_label) + " stored successfully");
  };

  auto set = (*entry)->set_secret(token);
  if (set) return stored("");

  const std::string first_error = set.error().text;
  CORVANE_WARN(kLogTarget, prefix, "Failed to set password: ", first_error);
  // Any other failure returns without deleting, so a credential already in the keychain stays as
  // it was.
  if (!is_duplicate_error(first_error)) {
    CORVANE_ERROR(kLogTarget, prefix, "Non-duplicate error, preserving existing credential: ", first_error);
    return err(AuthError::keyring("Failed to store " + std::string(kind.label) + ": " + first_error));
  }

  CORVANE_INFO(kLogTarget, prefix, "Detected 'already exists' error, deleting and retrying");
  (void)(*entry)->delete_item();
  auto retry = (*entry)->set_secret(token);
  if (retry) return stored(" after retry");
  const auto& retry_error = retry.error().text;
  CORVANE_ERROR(kLogTarget, prefix, "Failed to store after retry: ", retry_error);
  return err(AuthError::keyring("Failed to store " + std::string(kind.label) + " after retry: " + retry_error));
}

// Only a get_secret error leads to another attempt. A failure to make the entry returns at once,
// and a missing secret gives "No ... found" with no retry. Attempt n waits read_retry_step times
// n; with a 100 ms step that is 200 ms before the second attempt and 300 ms before the third. Only
// the last error text is reported.
TokenResult TokenStore::get_token_with_retry(std::string_view account, std::string_view label) const {
  constexpr int kAttempts = 3;
  std::string last_error;
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    if (attempt > 1) pause(pauses_.read_retry_step * attempt);
    // The entry is made again on each attempt, so no handle from a failed attempt is reused.
    auto entry = keychain_->entry(service_, account);
    if (!entry) return err(AuthError::keyring("Failed to create keyring entry: " + entry.error().text));
    auto secret = (*entry)->get_secret();
    if (secret) {
      if (!secret->has_value()) return err(AuthError::keyring("No " + std::string(label) + " found"));
      return TokenResponse::with_token(std::move(**secret));
    }
    last_error = std::move(secret.error().text);
  }
  return err(AuthError::keyring("Failed to retrieve " + std::string(label) + " after " + std::to_string(kAttempts) +
                                " attempts: " + last_error));
}

TokenResult TokenStore::remove(const TokenKind& kind) const {
  const auto prefix = kind.delete_prefix;
  CORVANE_INFO(kLogTarget, prefix, "Attempting to delete token for service: ", service_);
  auto entry = keychain_->entry(service_, kind.account);
  if (!entry) return err(AuthError::keyring("Failed to create keyring entry: " + entry.error().text));
  auto deleted = (*entry)->delete_item();
  if (!deleted) {
    const auto& text = deleted.error().text;
    CORVANE_ERROR(kLogTarget, prefix, "Failed to delete: ", text);
    return err(AuthError::keyring("Failed to delete " + std::string(kind.label) + ": " + text));
  }
  // A missing item counts as success with a message, not as an error, so deleting twice is not a
  // failure.
  if (*deleted == auth::DeleteOutcome::NoSuchItem) {
    CORVANE_INFO(kLogTarget, prefix, "No token to delete");
    return TokenResponse::with_message("No " + std::string(kind.label) + " to delete");
  }
  CORVANE_INFO(kLogTarget, prefix, "Successfully deleted ", kind.label);
  return TokenResponse::with_message(std::string(kind.capitalised_label) + " deleted successfully");
}

// ---- The user's keychain -----------------------------------------------------

namespace {
// A function-local static is built once, on the first call from any of the free functions below,
// and its initialisation is thread-safe.
const TokenStore& user_store() {
  static const TokenStore store;
  return store;
}
}  // namespace

TokenResult store_access_token(std::string_view token) { return user_store().store_access_token(token); }
TokenResult store_refresh_token(std::string_view token) { return user_store().store_refresh_token(token); }
TokenResult get_access_token() { return user_store().get_access_token(); }
TokenResult get_refresh_token() { return user_store().get_refresh_token(); }
TokenResult delete_access_token() { return user_store().delete_access_token(); }
TokenResult delete_refresh_token() { return user_store().delete_refresh_token(); }

// Each call builds a temporary store for the given service with the constructor's default pauses,
// instead of using the shared user store.
TokenResult get_token_with_retry(std::string_view service, std::string_view account, std::string_view label) {
  return TokenStore(auth::secret_service(), std::string(service)).get_token_with_retry(account, label);
}

}  // namespace corvane::auth
