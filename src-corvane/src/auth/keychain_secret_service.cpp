// The keychain over the freedesktop Secret Service (libsecret). Items carry
// the attributes "service" and "account"; storing into the default
// collection replaces an item with the same attributes.

#include <libsecret/secret.h>

#include "auth/keychain.hpp"
#include "util/text.hpp"

namespace corvane::auth {
namespace {

const SecretSchema* token_schema() {
  static const SecretSchema schema = {
      "com.velmora.studio.Credential",
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &schema;
}

// Takes ownership of a GError and turns it into our error value.
Error take_error(GError* error, std::string_view what) {
  std::string text(what);
  if (error != nullptr) {
    text += ": ";
    text += error->message;
    g_error_free(error);
  }
  return Error{text};
}

class SecretServiceEntry final : public Entry {
 public:
  SecretServiceEntry(std::string service, std::string account)
      : service_(std::move(service)), account_(std::move(account)) {}

  Result<void, Error> set_secret(std::string_view secret) override {
    SecretValue* value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
    const std::string label = service_ + " " + account_;
    GError* error = nullptr;
    const gboolean stored =
        secret_password_store_binary_sync(token_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value, nullptr,
                                          &error, "service", service_.c_str(), "account", account_.c_str(), nullptr);
    secret_value_unref(value);
    if (!stored) return err(take_error(error, "Secret Service store failed"));
    return {};
  }

  Result<std::optional<std::string>, Error> get_secret() override {
    GError* error = nullptr;
    SecretValue* value = secret_password_lookup_binary_sync(token_schema(), nullptr, &error, "service",
                                                            service_.c_str(), "account", account_.c_str(), nullptr);
    if (error != nullptr) return err(take_error(error, "Secret Service lookup failed"));
    if (value == nullptr) return std::optional<std::string>{};
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    std::string secret(bytes, length);
    secret_value_unref(value);
    if (!text::is_valid_utf8(secret)) return err(Error{"The stored secret is not valid UTF-8"});
    return std::optional<std::string>(std::move(secret));
  }

  Result<DeleteOutcome, Error> delete_item() override {
    GError* error = nullptr;
    const gboolean removed = secret_password_clear_sync(token_schema(), nullptr, &error, "service", service_.c_str(),
                                                        "account", account_.c_str(), nullptr);
    if (error != nullptr) return err(take_error(error, "Secret Service delete failed"));
    return removed ? DeleteOutcome::Deleted : DeleteOutcome::NoSuchItem;
  }

 private:
  std::string service_;
  std::string account_;
};

class SecretServiceKeychain final : public Keychain {
 public:
  Result<std::unique_ptr<Entry>, Error> entry(std::string_view service, std::string_view account) override {
    if (service.empty()) return err(Error{"Invalid attribute: the service name is empty"});
    if (account.empty()) return err(Error{"Invalid attribute: the account name is empty"});
    return std::unique_ptr<Entry>(std::make_unique<SecretServiceEntry>(std::string(service), std::string(account)));
  }
};

}  // namespace

Keychain& secret_service() {
  static SecretServiceKeychain keychain;
  return keychain;
}

}  // namespace corvane::auth
