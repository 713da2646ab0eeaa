#pragma once
// The error of every auth operation (keychain, relay) with its HTTP answer.

#include <string>
#include <string_view>

namespace corvane::auth {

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

}  // namespace corvane::auth
