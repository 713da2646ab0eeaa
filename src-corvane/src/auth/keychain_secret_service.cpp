// The keychain over the freedesktop Secret Service (libsecret). Items carry
// the attributes "service" and "account"; storing into the default
// collection replaces an item with the same attributes.
//
// libsecret is opened on the first use of the keychain, not linked: with it
// come GIO, GObject and libgcrypt, about a dozen shared libraries whose
// loading every start of the program paid, most of which never touch a
// secret. A system without the library gets an error from the keychain.
//
// Two things about libsecret 0.20 decide how a secret is read and where the
// calls run, both measured as memory that every read left behind:
// - Its password lookup (secret_password_lookup*, secret_service_lookup*,
//   and the calls that fetch a secret by an item's D-Bus path) keeps a
//   reference to each GetSecrets reply, so every read lost the size of the
//   token. Reading through the item found by a search
//   (secret_item_load_secret) frees the reply.
// - The proxies it makes (the service, the item of each read) subscribe to
//   their D-Bus signals in the thread's default main context, and GDBus
//   hands each signal and each unsubscription's clean-up to that context as
//   a pending source. In a context that no one runs (the process's default
//   one in the standalone backend) they pile up, about a kilobyte per read.
//   So every call runs with one main context of the keychain's own as the
//   thread's default, and ends by running what is pending in it.

#include <libsecret/secret.h>

#include <mutex>

#include "auth/keychain.hpp"
#include "util/shared_library.hpp"
#include "util/text.hpp"

namespace corvane::auth {
namespace {

// The few functions of libsecret (and of GObject, which it brings) the
// keychain calls, by address.
struct SecretLibrary {
  decltype(&secret_value_new) value_new = nullptr;
  decltype(&secret_value_get) value_get = nullptr;
  decltype(&secret_value_unref) value_unref = nullptr;
  decltype(&secret_service_get_sync) service_get = nullptr;
  decltype(&secret_service_store_sync) store = nullptr;
  decltype(&secret_service_search_sync) search = nullptr;
  decltype(&secret_item_load_secret_sync) load_secret = nullptr;
  decltype(&secret_item_get_secret) item_secret = nullptr;
  decltype(&secret_item_get_locked) item_locked = nullptr;
  decltype(&secret_service_clear_sync) clear = nullptr;
  decltype(&g_object_unref) object_unref = nullptr;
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
                          util::bind_symbol(handle, "secret_service_get_sync", loaded.service_get) &&
                          util::bind_symbol(handle, "secret_service_store_sync", loaded.store) &&
                          util::bind_symbol(handle, "secret_service_search_sync", loaded.search) &&
                          util::bind_symbol(handle, "secret_item_load_secret_sync", loaded.load_secret) &&
                          util::bind_symbol(handle, "secret_item_get_secret", loaded.item_secret) &&
                          util::bind_symbol(handle, "secret_item_get_locked", loaded.item_locked) &&
                          util::bind_symbol(handle, "secret_service_clear_sync", loaded.clear) &&
                          // Found among the libraries libsecret brought.
                          util::bind_symbol(handle, "g_object_unref", loaded.object_unref);
    if (!complete) loaded.error = "libsecret lacks a function the keychain needs";
    return loaded;
  }();
  return library;
}

// The main context every call of the keychain runs with as its thread's
// default, one call at a time (a context is run by one thread at a time).
// What libsecret's proxies leave pending in it is run when a call ends.
class KeychainContext {
 public:
  KeychainContext() : context_(g_main_context_new()) {}
  // Kept for the process: the service's proxy, which libsecret keeps too,
  // delivers its signals here.
  ~KeychainContext() = delete;

  // Holds the context, as the calling thread's default, while it lives.
  class Use {
   public:
    explicit Use(KeychainContext& owner) : lock_(owner.mutex_), context_(owner.context_) {
      g_main_context_push_thread_default(context_);
    }
    ~Use() {
      while (g_main_context_iteration(context_, FALSE)) {
      }
      g_main_context_pop_thread_default(context_);
    }
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;

   private:
    std::lock_guard<std::mutex> lock_;
    GMainContext* context_;
  };

 private:
  std::mutex mutex_;
  GMainContext* context_;
};

KeychainContext& keychain_context() {
  static auto* context = new KeychainContext();
  return *context;
}

// A reference to a GObject, dropped with the holder.
template <class T>
class ObjectRef {
 public:
  explicit ObjectRef(T* object) : object_(object) {}
  ~ObjectRef() {
    if (object_ != nullptr) secret_library().object_unref(object_);
  }
  ObjectRef(const ObjectRef&) = delete;
  ObjectRef& operator=(const ObjectRef&) = delete;
  T* get() const { return object_; }

 private:
  T* object_;
};

// A list of GObjects, each reference dropped with the holder.
class ObjectList {
 public:
  explicit ObjectList(GList* list) : list_(list) {}
  ~ObjectList() { g_list_free_full(list_, secret_library().object_unref); }
  ObjectList(const ObjectList&) = delete;
  ObjectList& operator=(const ObjectList&) = delete;
  GList* get() const { return list_; }

 private:
  GList* list_;
};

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

// The default service (libsecret keeps one for the process), with a session
// for passing secrets; null with the error set when there is none.
SecretService* default_service(GError** error) {
  return secret_library().service_get(SECRET_SERVICE_OPEN_SESSION, nullptr, error);
}

class SecretServiceEntry final : public Entry {
 public:
  SecretServiceEntry(std::string service, std::string account)
      : service_(std::move(service)), account_(std::move(account)) {}

  Result<void, Error> set_secret(std::string_view secret) override {
    constexpr std::string_view kFailure = "Secret Service store failed";
    const SecretLibrary& secret_lib = secret_library();
    if (!secret_lib.error.empty()) return err(Error{std::string(kFailure) + ": " + secret_lib.error});
    const KeychainContext::Use use(keychain_context());
    GError* error = nullptr;
    const ObjectRef<SecretService> service(default_service(&error));
    if (service.get() == nullptr) return err(take_error(error, kFailure));
    SecretValue* value = secret_lib.value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
    const std::string label = service_ + " " + account_;
    const Attributes attributes(service_, account_);
    const gboolean stored = secret_lib.store(service.get(), token_schema(), attributes.get(),
                                             SECRET_COLLECTION_DEFAULT, label.c_str(), value, nullptr, &error);
    secret_lib.value_unref(value);
    if (!stored) return err(take_error(error, kFailure));
    return {};
  }

  Result<std::optional<std::string>, Error> get_secret() override {
    constexpr std::string_view kFailure = "Secret Service lookup failed";
    const SecretLibrary& secret_lib = secret_library();
    if (!secret_lib.error.empty()) return err(Error{std::string(kFailure) + ": " + secret_lib.error});
    const KeychainContext::Use use(keychain_context());
    GError* error = nullptr;
    const ObjectRef<SecretService> service(default_service(&error));
    if (service.get() == nullptr) return err(take_error(error, kFailure));
    const Attributes attributes(service_, account_);
    // The first matching item, unlocked first if it is locked (as a
    // password lookup does).
    const ObjectList found(
        secret_lib.search(service.get(), token_schema(), attributes.get(), SECRET_SEARCH_UNLOCK, nullptr, &error));
    if (error != nullptr) return err(take_error(error, kFailure));
    if (found.get() == nullptr) return std::optional<std::string>{};
    auto* item = static_cast<SecretItem*>(found.get()->data);
    if (!secret_lib.load_secret(item, nullptr, &error)) return err(take_error(error, kFailure));
    SecretValue* value = secret_lib.item_secret(item);
    if (value == nullptr) return err(Error{std::string(kFailure) + ": the item is locked"});
    gsize length = 0;
    const gchar* bytes = secret_lib.value_get(value, &length);
    std::string secret(bytes, length);
    secret_lib.value_unref(value);
    if (!text::is_valid_utf8(secret)) return err(Error{"The stored secret is not valid UTF-8"});
    return std::optional<std::string>(std::move(secret));
  }

  Result<DeleteOutcome, Error> delete_item() override {
    constexpr std::string_view kFailure = "Secret Service delete failed";
    const SecretLibrary& secret_lib = secret_library();
    if (!secret_lib.error.empty()) return err(Error{std::string(kFailure) + ": " + secret_lib.error});
    const KeychainContext::Use use(keychain_context());
    GError* error = nullptr;
    const ObjectRef<SecretService> service(default_service(&error));
    if (service.get() == nullptr) return err(take_error(error, kFailure));
    const Attributes attributes(service_, account_);
    // The service's clear removes only unlocked items and takes a locked
    // one for no match at all: in a locked keyring the token would stay,
    // reported as never stored, and sign the user in again at the next
    // start. So every matching item is unlocked first (as a read does),
    // and one the user did not unlock fails the delete.
    {
      const ObjectList found(secret_lib.search(service.get(), token_schema(), attributes.get(),
                                               static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK),
                                               nullptr, &error));
      if (error != nullptr) return err(take_error(error, kFailure));
      for (GList* item = found.get(); item != nullptr; item = item->next) {
        if (secret_lib.item_locked(static_cast<SecretItem*>(item->data))) {
          return err(Error{std::string(kFailure) + ": the item is locked"});
        }
      }
    }
    const gboolean removed = secret_lib.clear(service.get(), token_schema(), attributes.get(), nullptr, &error);
    if (error != nullptr) return err(take_error(error, kFailure));
    // Whatever still matches (locked again in between, or stored meanwhile)
    // is a token the user still has.
    const ObjectList left(
        secret_lib.search(service.get(), token_schema(), attributes.get(), SECRET_SEARCH_ALL, nullptr, &error));
    if (error != nullptr) return err(take_error(error, kFailure));
    if (left.get() != nullptr) return err(Error{std::string(kFailure) + ": the item is still stored"});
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
