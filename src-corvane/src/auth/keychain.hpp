#pragma once
// The OS keychain as the token store sees it: one generic-password item per
// (service, account). "No such item" is an outcome of its own, never an
// error, so that callers can tell a missing token from a broken keychain.
// On Linux the Secret Service (through libsecret) stands for the keychain.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace corvane::auth {

// A keychain failure with a readable display text.
struct Error {
  std::string text;
};

enum class DeleteOutcome { Deleted, NoSuchItem };

// A handle on the one item of a (service, account) pair; the item itself
// may or may not exist.
class Entry {
 public:
  virtual ~Entry() = default;

  // Creates the item or replaces its secret with `secret` (bytes as given).
  virtual Result<void, Error> set_secret(std::string_view secret) = 0;
  // The stored secret, nullopt when no such item exists. A secret that is
  // not valid UTF-8 is an error, not a missing item.
  virtual Result<std::optional<std::string>, Error> get_secret() = 0;
  // Removes the item; NoSuchItem only when none was stored. A locked item
  // is unlocked first (the keychain may ask the user); one that stays
  // locked, or an item still there afterwards, is an error.
  virtual Result<DeleteOutcome, Error> delete_item() = 0;
};

class Keychain {
 public:
  virtual ~Keychain() = default;

  // A handle for (service, account); fails for an empty service or account.
  virtual Result<std::unique_ptr<Entry>, Error> entry(std::string_view service,
                                                       std::string_view account) = 0;
};

// The user's default keychain: the Secret Service's default collection on the
// session bus. Nothing is cached: every call talks to the service anew, so
// what another process stores or deletes is seen at once. Calls from
// several threads run one at a time.
Keychain& secret_service();

}  // namespace corvane::auth
