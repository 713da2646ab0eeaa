/*
 * Brings up a Secret Service that one test owns and may lock. It starts a dbus-daemon on a socket
 * in the keyring's temp dir and points DBUS_SESSION_BUS_ADDRESS at it. It then starts a
 * gnome-keyring-daemon whose prompts go to libgcr's mock prompter, loaded at run time, and hands
 * it the login keyring's password on stdin. Lock, unlock, the lock state and item counts are
 * synchronous bus calls through `call`, and each looks up the default collection again through
 * ReadAlias. When the service returns a prompt, `run_prompt` drives it on a main context of its
 * own, and the answer is whatever the test queued beforehand.
 */
#include "support/private_keyring.hpp"

#include <gio/gio.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "util/shared_library.hpp"

namespace corvane::testing {
namespace {

using namespace std::chrono_literals;

constexpr const char* kPassword = "private-keyring-password";
constexpr const char* kSecrets = "org.freedesktop.secrets";
constexpr const char* kServicePath = "/org/freedesktop/secrets";
constexpr const char* kServiceInterface = "org.freedesktop.Secret.Service";
// Bounds each synchronous bus call, and also how long `run_prompt` waits for a prompt's Completed
// signal.
constexpr int kCallTimeoutMs = 10'000;

// The password prompt's stand-in that the GNOME crypto library ships for
// tests: it runs on its own thread, takes the prompts of a keyring daemon
// started with GNOME_KEYRING_TEST_PROMPTER naming it, and answers each with
// the next answer queued.
struct MockPrompter {
  const char* (*start)() = nullptr;
  void (*expect_password_ok)(const char* password, const char* first_property, ...) = nullptr;
  void (*expect_password_cancel)() = nullptr;
  gboolean (*is_expecting)() = nullptr;
  // Empty only when the library opened and all four symbols were bound; `start` checks this before
  // any pointer is called.
  std::string error;
};

const MockPrompter& mock_prompter() {
  // A function-local static, so the library is opened and bound at most once per process, and a
  // failure is kept rather than tried again.
  static const MockPrompter prompter = [] {
    MockPrompter loaded;
    const auto opened = util::open_shared_library("libgcr-base-3.so.1", "libgcr-base-3");
    if (!opened) {
      loaded.error = opened.error();
      return loaded;
    }
    // The chain stops at the first symbol that does not bind, so later pointers stay null; setting
    // `error` stops `start` from ever handing out a keyring.
    if (!util::bind_symbol(*opened, "gcr_mock_prompter_start", loaded.start) ||
        !util::bind_symbol(*opened, "gcr_mock_prompter_expect_password_ok", loaded.expect_password_ok) ||
        !util::bind_symbol(*opened, "gcr_mock_prompter_expect_password_cancel", loaded.expect_password_cancel) ||
        !util::bind_symbol(*opened, "gcr_mock_prompter_is_expecting", loaded.is_expecting)) {
      loaded.error = "libgcr-base-3 has no mock prompter";
    }
    return loaded;
  }();
  return prompter;
}

// Checks `done` before the deadline, so a condition that already holds returns true even with a
// zero limit; otherwise it polls every 20 ms.
bool wait_until(std::chrono::milliseconds limit, const std::function<bool()>& done) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// The process's session bus connection (a new reference).
GDBusConnection* session_bus() { return g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr); }

// One method call on the session bus; the reply, or null.
GVariant* call(const char* name, const char* path, const char* interface, const char* method, GVariant* args,
               const char* reply_type) {
  // A new reference to the session connection, released below once the call has returned.
  GDBusConnection* bus = session_bus();
  if (bus == nullptr) {
    // The floating `args` variant would otherwise leak; sinking and then releasing it consumes it,
    // as the bus call would have done.
    if (args != nullptr) g_variant_unref(g_variant_ref_sink(args));
    return nullptr;
  }
  // A null `reply_type` skips the reply's type check; an error reply or a mismatched type yields
  // null, because no GError is asked for.
  GVariant* reply = g_dbus_connection_call_sync(bus, name, path, interface, method, args,
                                                reply_type ? G_VARIANT_TYPE(reply_type) : nullptr,
                                                G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, nullptr);
  g_object_unref(bus);
  return reply;
}

// The one-path object array that Lock and Unlock take, built from a null-terminated C array; the
// floating result is consumed by `call`.
GVariant* collection_list(const std::string& path) {
  const char* paths[] = {path.c_str(), nullptr};
  return g_variant_new("(^ao)", paths);
}

// A failed call to the bus daemon counts as "no owner".
bool name_has_owner(const char* name) {
  GVariant* reply = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                         g_variant_new("(s)", name), "(b)");
  if (reply == nullptr) return false;
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned;
}

// The path of the collection behind the "default" alias ("/" for none).
std::string default_collection() {
  // A failed call is treated like an unset alias.
  GVariant* reply = call(kSecrets, kServicePath, kServiceInterface, "ReadAlias", g_variant_new("(s)", "default"), "(o)");
  if (reply == nullptr) return "/";
  const gchar* path = nullptr;
  g_variant_get(reply, "(&o)", &path);
  // "&o" only borrows the string from the reply, so it is copied before the reply is released.
  std::string out = path;
  g_variant_unref(reply);
  return out;
}

// Runs the service's prompt at `prompt` to its end; false when it was
// dismissed or did not end in time.
bool run_prompt(const std::string& prompt) {
  // The subscription below is dispatched on the thread-default context that is current when it is
  // made, so pushing this context means the callback runs only inside the iteration loops here.
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  GDBusConnection* bus = session_bus();
  struct Outcome {
    bool completed = false;
    // It starts out dismissed, so a prompt that never reports back counts as failed.
    bool dismissed = true;
  } outcome;
  // The subscription is made before Prompt is called, so a Completed emitted right after the call
  // is not missed; it matches only this prompt's object path.
  const guint subscription = g_dbus_connection_signal_subscribe(
      bus, kSecrets, "org.freedesktop.Secret.Prompt", "Completed", prompt.c_str(), nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
         gpointer data) {
        auto* seen = static_cast<Outcome*>(data);
        gboolean dismissed = TRUE;
        GVariant* result = nullptr;
        // Completed carries the dismissed flag and a result variant; the result is not needed, so
        // it is released at once.
        g_variant_get(parameters, "(bv)", &dismissed, &result);
        if (result != nullptr) g_variant_unref(result);
        seen->completed = true;
        seen->dismissed = dismissed;
      },
      &outcome, nullptr);
  // Prompt takes a window id; an empty one is passed.
  GVariant* started =
      call(kSecrets, prompt.c_str(), "org.freedesktop.Secret.Prompt", "Prompt", g_variant_new("(s)", ""), nullptr);
  if (started != nullptr) {
    g_variant_unref(started);
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kCallTimeoutMs);
    while (!outcome.completed && std::chrono::steady_clock::now() < until) {
      // Non-blocking iterations, sleeping 5 ms whenever nothing was dispatched, until Completed
      // arrives or the call timeout passes.
      if (!g_main_context_iteration(context, FALSE)) std::this_thread::sleep_for(5ms);
    }
  }
  // Unsubscribe before draining, so no further Completed can reach `outcome`, a local, once this
  // function has returned.
  g_dbus_connection_signal_unsubscribe(bus, subscription);
  while (g_main_context_iteration(context, FALSE)) {
  }
  g_object_unref(bus);
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
  // True only when Completed arrived with dismissed false.
  return outcome.completed && !outcome.dismissed;
}

// Pid 0 means the process was never spawned. Otherwise it gets SIGTERM and up to 5 s to exit, then
// SIGKILL and another 5 s.
void stop(process::Pid pid) {
  if (pid == 0) return;
  (void)process::signal(pid, SIGTERM);
  if (!process::wait(pid, 5s)) {
    (void)process::signal(pid, SIGKILL);
    (void)process::wait(pid, 5s);
  }
}

}  // namespace

std::unique_ptr<PrivateKeyring> PrivateKeyring::start(std::string& why_not) {
  // Set before any check can fail, so even a failed start uses up the process's only attempt.
  static bool started_once = false;
  if (started_once) {
    why_not = "a process has one private keyring at most: its session bus stays the first one's";
    return nullptr;
  }
  started_once = true;
  const MockPrompter& prompter = mock_prompter();
  if (!prompter.error.empty()) {
    why_not = prompter.error;
    return nullptr;
  }

  // Made before anything is spawned, so each early return destroys it, and its destructor stops
  // any daemon whose pid was recorded just after its spawn.
  std::unique_ptr<PrivateKeyring> keyring(new PrivateKeyring());
  const auto root = keyring->dir_.path();
  const std::string socket = (root / "bus").string();
  auto bus = process::spawn(process::Command("dbus-daemon")
                                .add_args({"--session", "--nofork", "--nopidfile", "--address=unix:path=" + socket})
                                .set_stdin(process::Stdio::Null)
                                .set_stdout(process::Stdio::Null)
                                .set_stderr(process::Stdio::Null));
  if (!bus) {
    why_not = "dbus-daemon cannot start: " + bus.error();
    return nullptr;
  }
  keyring->bus_pid_ = bus->pid;
  // dbus-daemon runs with --nofork, so the spawn returns before its socket exists.
  if (!wait_until(10s, [&] { return std::filesystem::exists(socket); })) {
    why_not = "dbus-daemon did not open its socket";
    return nullptr;
  }
  const std::string address = "unix:path=" + socket;
  ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
  GDBusConnection* connection = session_bus();
  if (connection == nullptr) {
    why_not = "the private session bus does not answer";
    return nullptr;
  }
  // The bus goes before this process does: that must not end it.
  g_dbus_connection_set_exit_on_close(connection, FALSE);
  g_object_unref(connection);

  // The name returned here is what the daemon is given in GNOME_KEYRING_TEST_PROMPTER; it is
  // copied at once.
  const std::string prompter_name = prompter.start();
  // The daemon's data and runtime dirs live inside the temp dir with owner-only access; an already
  // existing dir is left as it is.
  for (const char* dir : {"data", "runtime"}) {
    std::filesystem::create_directory(root / dir);
    ::chmod((root / dir).c_str(), 0700);
  }
  auto daemon = process::spawn(process::Command("gnome-keyring-daemon")
                                   .add_args({"--foreground", "--unlock", "--components=secrets"})
                                   .env("DBUS_SESSION_BUS_ADDRESS", address)
                                   .env("XDG_DATA_HOME", (root / "data").string())
                                   .env("XDG_RUNTIME_DIR", (root / "runtime").string())
                                   .env("GNOME_KEYRING_TEST_PROMPTER", prompter_name)
                                   .set_stdin(process::Stdio::Piped)
                                   .set_stdout(process::Stdio::Null)
                                   .set_stderr(process::Stdio::Null));
  if (!daemon) {
    why_not = "gnome-keyring-daemon cannot start: " + daemon.error();
    return nullptr;
  }
  keyring->daemon_pid_ = daemon->pid;
  // With --unlock the daemon reads the login keyring's password (creating
  // the keyring with it) up to the end of its input.
  const std::string password = kPassword;
  // A short write counts as failure; there is no retry.
  if (::write(daemon->stdin_pipe.get(), password.data(), password.size()) != static_cast<ssize_t>(password.size())) {
    why_not = "the keyring's password could not be handed to gnome-keyring-daemon";
    return nullptr;
  }
  // Closing the write end gives the daemon the end of its input.
  daemon->stdin_pipe.reset();
  // Ready once the secrets name has an owner and the "default" alias names a collection, that is,
  // once the login keyring exists.
  if (!wait_until(10s, [] { return name_has_owner(kSecrets) && default_collection() != "/"; })) {
    why_not = "gnome-keyring-daemon did not serve a login keyring on the private bus";
    return nullptr;
  }
  return keyring;
}

// The keyring daemon is stopped first, while the bus it talks on is still there.
PrivateKeyring::~PrivateKeyring() {
  stop(daemon_pid_);
  stop(bus_pid_);
}

// Lock's reply of locked paths and a prompt is ignored; the outcome is read back from the
// collection's Locked property.
bool PrivateKeyring::lock() {
  GVariant* reply = call(kSecrets, kServicePath, kServiceInterface, "Lock", collection_list(default_collection()),
                         "(aoo)");
  if (reply == nullptr) return false;
  g_variant_unref(reply);
  return locked();
}

bool PrivateKeyring::unlock() {
  // Queued before Unlock, so the mock prompter already holds an answer when the prompt is run.
  answer_next_prompt(Answer::Password);
  GVariant* reply = call(kSecrets, kServicePath, kServiceInterface, "Unlock", collection_list(default_collection()),
                         "(aoo)");
  if (reply == nullptr) return false;
  GVariant* unlocked = nullptr;
  const gchar* prompt = nullptr;
  // "@ao" takes a reference to the array, while "&o" borrows the prompt path, so the path is
  // copied before the reply is released.
  g_variant_get(reply, "(@ao&o)", &unlocked, &prompt);
  const std::string prompt_path = prompt;
  g_variant_unref(unlocked);
  g_variant_unref(reply);
  // "/" means no prompt is needed. The result of `run_prompt` is not used; success is judged by
  // `locked()` alone.
  if (prompt_path != "/") run_prompt(prompt_path);
  return !locked();
}

bool PrivateKeyring::locked() const {
  // Reads the Locked property of the default collection; a failed call reports "not locked".
  GVariant* reply = call(kSecrets, default_collection().c_str(), "org.freedesktop.DBus.Properties", "Get",
                         g_variant_new("(ss)", "org.freedesktop.Secret.Collection", "Locked"), "(v)");
  if (reply == nullptr) return false;
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  const bool is_locked = g_variant_get_boolean(value);
  g_variant_unref(value);
  g_variant_unref(reply);
  return is_locked;
}

void PrivateKeyring::answer_next_prompt(Answer answer) {
  if (answer == Answer::Password) {
    // The property list after the password is empty; the null ends the variadic list.
    mock_prompter().expect_password_ok(kPassword, nullptr);
  } else {
    mock_prompter().expect_password_cancel();
  }
}

// True while a queued answer has not yet been used by a prompt.
bool PrivateKeyring::answer_pending() const { return mock_prompter().is_expecting(); }

// Searches on both attributes and adds the unlocked and locked matches, for example 0 + 1 = 1 for
// one item in a locked keyring; -1 when the call fails.
int PrivateKeyring::items(const std::string& service, const std::string& account) const {
  GVariantBuilder attributes;
  g_variant_builder_init(&attributes, G_VARIANT_TYPE("a{ss}"));
  g_variant_builder_add(&attributes, "{ss}", "service", service.c_str());
  g_variant_builder_add(&attributes, "{ss}", "account", account.c_str());
  GVariant* reply = call(kSecrets, kServicePath, kServiceInterface, "SearchItems",
                         g_variant_new("(a{ss})", &attributes), "(aoao)");
  if (reply == nullptr) return -1;
  GVariant* unlocked = nullptr;
  GVariant* locked = nullptr;
  g_variant_get(reply, "(@ao@ao)", &unlocked, &locked);
  const int count = static_cast<int>(g_variant_n_children(unlocked) + g_variant_n_children(locked));
  g_variant_unref(unlocked);
  g_variant_unref(locked);
  g_variant_unref(reply);
  return count;
}

}  // namespace corvane::testing
