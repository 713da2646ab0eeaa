#include "auth/auth_error.hpp"

#include <nlohmann/json.hpp>

#include "util/text.hpp"

namespace corvane::auth {

namespace {

// A KeyringError whose message contains this answers 404 instead of 500.
constexpr std::string_view kNotFoundMarker = "not found";

std::string_view kind_display_prefix(AuthError::Kind kind) {
  switch (kind) {
    case AuthError::Kind::KeyringError: return "Keyring error: ";
    case AuthError::Kind::SerializationError: return "Serialization error: ";
    case AuthError::Kind::NetworkError: return "Network error: ";
  }
  return "";
}

std::string_view kind_name(AuthError::Kind kind) {
  switch (kind) {
    case AuthError::Kind::KeyringError: return "KeyringError";
    case AuthError::Kind::SerializationError: return "SerializationError";
    case AuthError::Kind::NetworkError: return "NetworkError";
  }
  return "";
}

}  // namespace

std::string AuthError::display() const { return std::string(kind_display_prefix(kind_)) + message_; }

std::string AuthError::debug() const { return std::string(kind_name(kind_)) + "(" + text::quote(message_) + ")"; }

int AuthError::http_status() const {
  const bool not_found = kind_ == Kind::KeyringError && message_.find(kNotFoundMarker) != std::string::npos;
  return not_found ? 404 : 500;
}

std::string AuthError::http_body() const {
  const nlohmann::ordered_json body = {{"error", display()}};
  return body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace corvane::auth
