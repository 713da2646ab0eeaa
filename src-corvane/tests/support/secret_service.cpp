#include "support/secret_service.hpp"

#include <gio/gio.h>

namespace corvane::testing {

std::string secret_service_unreachable_reason() {
  const std::string hint =
      " (run the tests through scripts/run-tests.sh, which starts a private D-Bus session with gnome-keyring-daemon)";
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    std::string reason = "No D-Bus session bus: ";
    reason += error != nullptr ? error->message : "unknown error";
    if (error != nullptr) g_error_free(error);
    return reason + hint;
  }
  constexpr int kTimeoutMs = 2000;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", "org.freedesktop.secrets"), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, kTimeoutMs,
      nullptr, &error);
  g_object_unref(bus);
  if (reply == nullptr) {
    std::string reason = "The session bus does not answer: ";
    reason += error != nullptr ? error->message : "unknown error";
    if (error != nullptr) g_error_free(error);
    return reason + hint;
  }
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  if (!owned) return "No Secret Service (org.freedesktop.secrets) on the session bus" + hint;
  return "";
}

}  // namespace corvane::testing
