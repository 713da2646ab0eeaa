// The keychain over the freedesktop Secret Service (libsecret). Items carry
// the attributes "service" and "account"; storing into the default
// collection replaces an item with the same attributes.
//
// libsecret is opened on the first use of the keychain, not linked: with it
// come GIO, GObject and libgcrypt, about a dozen shared libraries whose
// loading every start of the program paid, most of which never touch a
// secret. A system without the library gets an error from the keychain.

#include <libsecret/secret.h>

#include "auth/keychain.hpp"
#include "util/shared_library.hpp"
#include "util/text.hpp"

namespace corvane::auth {
namespace {

// The few functions of libsecret the keychain calls, by address. The
// variadic calls are taken in their GHashTable forms, which can be called
// through a pointer of a plain type.
struct SecretLibrary {
  decltype(&secret_value_new) value_new = nullptr;
  decltype(&secret_value_get) value_get = nullptr;
  decltype(&secret_value_unref) value_unref = nullptr;
  decltype(&secret_password_storev_binary_sync) store = nullptr;
  decltype(&secret_password_lookupv_binary_sync) lookup = nullptr;
  decltype(&secret_password_clearv_sync) clear = nullptr;
  std::string error;  // why the library cannot be used, when it cannot
};

// Loaded once, on first use, and kept for the rest of the process (it
// registers GObject types, which cannot be unloaded).
const SecretLibrary& secret_library() {
  static const SecretLibrary library = [] {
    SecretLibrary loaded;
    const auto opened = util::open_shared_library("libsecret-1.so.0", "libsecret");
    if (!opened) {
      loaded.error = opened.error();
      return loaded;
    }
    void* const handle = *opened;
    const bool complete = util::bind_symbol(handle, "secret_value_new", loaded.value_new) &&
                          util::bind_symbol(handle, "secret_value_get", loaded.value_get) &&
                          util::bind_symbol(handle, "secret_value_unref", loaded.value_unref) &&
                          util::bind_symbol(handle, "secret_password_storev_binary_sync", loaded.store) &&
                          util::bind_symbol(handle, "secret_password_lookupv_binary_sync", loaded.lookup) &&
                          util::bind_symbol(handle, "secret_password_clearv_sync", loaded.clear);
    if (!complete) loaded.error = "libsecret lacks a function the keychain needs (version 0.19 or later)";
    return loaded;
  }();
  return library;
}

// The attributes of one item, as libsecret's GHashTable calls take them;
// the table borrows the strings, which outlive it.
class Attributes {
 public:
  Attributes(const std::string& service, const std::string& account)
      : table_(g_hash_table_new(g_str_hash, g_str_equal)) {
    g_hash_table_insert(table_, const_cast<char*>("service"), const_cast<char*>(service.c_str()));
    g_hash_table_insert(table_, const_cast<char*>("account"), const_cast<char*>(account.c_str()));
  }
  ~Attributes() { g_hash_table_unref(table_); }
  Attributes(const Attributes&) = delete;
  Attributes& operator=(const Attributes&) = delete;
  GHashTable* get() const { return table_; }

 private:
  GHashTable* table_;
};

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
    const SecretLibrary& secret_lib = secret_library();
    if (!secret_lib.error.empty()) return err(Error{"Secret Service store failed: " + secret_lib.error});
    SecretValue* value = secret_lib.value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
    const std::string label = service_ + " " + account_;
    const Attributes attributes(service_, account_);
    GError* error = nullptr;
    const gboolean stored = secret_lib.store(token_schema(), attributes.get(), SECRET_COLLECTION_DEFAULT,
                                             label.c_str(), value, nullptr, &error);
    secret_lib.value_unref(value);
    if (!stored) return err(take_error(error, "Secret Service store failed"));
    return {};
  }

  Result<std::optional<std::string>, Error> get_secret() override {
    const SecretLibrary& secret_lib = secret_library();
    if (!secret_lib.error.empty()) return err(Error{"Secret Service lookup failed: " + secret_lib.error});
    const Attributes attributes(service_, account_);
    GError* error = nullptr;
    SecretValue* value = secret_lib.lookup(token_schema(), attributes.get(), nullptr, &error);
    if (error != nullptr) return err(take_error(error, "Secret Service lookup failed"));
    if (value == nullptr) return std::optional<std::string>{};
    gsize length = 0;
    const gchar* bytes = secret_lib.value_get(value, &length);
    std::string secret(bytes, length);
    secret_lib.value_unref(value);
    if (!text::is_valid_utf8(secret)) return err(Error{"The stored secret is not valid UTF-8"});
    return std::optional<std::string>(std::move(secret));
  }

  Result<DeleteOutcome, Error> delete_item() override {
    const SecretLibrary& secret_lib = secret_library();
    if (!secret_lib.error.empty()) return err(Error{"Secret Service delete failed: " + secret_lib.error});
    const Attributes attributes(service_, account_);
    GError* error = nullptr;
    const gboolean removed = secret_lib.clear(token_schema(), attributes.get(), nullptr, &error);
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
