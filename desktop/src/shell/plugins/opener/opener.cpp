/*
 * Opens URLs and paths with xdg-open, and reveals a file in its folder, each only after the
 * caller's scope allows it. open_url and open_path hand their target to programs.start, wrapping
 * the end callback so xdg-open's statuses 3 and 4 reach the user as readable notices.
 * reveal_item_in_dir takes a place from programs first. It then asks the desktop's file manager
 * over the session D-Bus to show the item, and uses that place to run xdg-open on the parent
 * folder only when the D-Bus call fails.
 */
#include "shell/plugins/opener/opener.hpp"

#include <gio/gio.h>

#include <filesystem>

namespace velmora_studio_lib::shell::plugins::opener {
namespace {

namespace stdfs = std::filesystem;

// Long enough for a file manager to start on activation.
constexpr int kShowItemsTimeoutMs = 5000;

// Returns true only when the ShowItems call returned a reply. It returns false when there is no
// session bus, when the path cannot be made into a file URI, or when the call fails or times out.
bool show_items(const stdfs::path& item) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    g_clear_error(&error);
    return false;
  }
  gchar* uri = g_filename_to_uri(item.c_str(), nullptr, nullptr);
  bool shown = false;
  if (uri != nullptr) {
    // The "^as" format takes a null-terminated string array; the trailing empty string is the
    // second "s" argument.
    const gchar* uris[] = {uri, nullptr};
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
        "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, kShowItemsTimeoutMs, nullptr,
        &error);
    shown = reply != nullptr;
    if (reply != nullptr) g_variant_unref(reply);
    // The error is cleared whether or not the call failed, and the URI is freed in every case
    // where it was made.
    g_clear_error(&error);
    g_free(uri);
  }
  g_object_unref(bus);
  return shown;
}

// What xdg-open's failing exit statuses mean (its manual), for the notice
// the user reads; the bare status is kept beside it.
corvane::Result<void, std::string> in_words(const corvane::Result<void, std::string>& ended) {
  if (ended) return {};
  const std::string& text = ended.error();
  if (text == "xdg-open exited with status 3") return corvane::err("no application is set up to open it (" + text + ")");
  if (text == "xdg-open exited with status 4") {
    return corvane::err("the application that should open it failed (" + text + ")");
  }
  return corvane::err(text);
}

// An empty on_end stays empty, so no wrapper is built when nobody waits for the end.
common::RunningPrograms::OnEnd told_in_words(common::RunningPrograms::OnEnd on_end) {
  if (!on_end) return {};
  return [on_end = std::move(on_end)](const corvane::Result<void, std::string>& ended) { on_end(in_words(ended)); };
}

}  // namespace

corvane::Result<void, std::string> open_url(const std::string& url, const common::UrlScope& scope,
                                            common::RunningPrograms& programs, common::Asker asker,
                                            common::RunningPrograms::OnEnd on_end) {
  if (!scope.allows(url)) return corvane::err("Not allowed to open url " + url);
  return programs.start({"xdg-open", url}, asker, told_in_words(std::move(on_end)));
}

corvane::Result<void, std::string> open_path(const std::string& path, const common::PathScope& scope,
                                             common::RunningPrograms& programs, common::Asker asker,
                                             common::RunningPrograms::OnEnd on_end) {
  auto resolved = common::resolve_path(path);
  // The path is resolved before the scope check, so the check sees the resolved path. A path that
  // cannot be resolved gets the same refusal as one outside the scope.
  if (!resolved || !scope.allows(*resolved)) return corvane::err("Not allowed to open path " + path);
  std::error_code ec;
  // With an error_code, a failure to inspect the path counts as not existing instead of throwing.
  if (!stdfs::exists(*resolved, ec)) return corvane::err("no such file or folder: " + path);
  return programs.start({"xdg-open", resolved->string()}, asker, told_in_words(std::move(on_end)));
}

corvane::Result<void, std::string> reveal_item_in_dir(const std::string& path, const common::PathScope& scope,
                                                      common::RunningPrograms& programs, common::Asker asker) {
  auto resolved = common::resolve_path(path);
  if (!resolved || !scope.allows(*resolved)) return corvane::err("Not allowed to reveal path " + path);
  std::error_code ec;
  if (!stdfs::exists(*resolved, ec)) return corvane::err("no such file or folder: " + path);
  // The place is taken before show_items, so a refusal from programs.take answers the call even
  // when the file manager could have shown the item. When show_items succeeds, the place is not
  // used.
  auto place = programs.take(asker, "xdg-open");
  if (!place) return corvane::err(std::move(place).error());
  if (show_items(*resolved)) return {};
  // The fallback opens the parent folder only; the item itself is not selected there.
  return programs.start(std::move(*place), {"xdg-open", resolved->parent_path().string()});
}

}  // namespace velmora_studio_lib::shell::plugins::opener
