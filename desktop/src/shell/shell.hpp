#pragma once
// What the desktop code needs of the window shell: invokes from the web front
// end (a command name, JSON arguments and a responder), events to every web
// view, menu events, a handle to the running application that any thread
// may use, and what the setup hook gets to work with while the application
// is being built (its data directory and its menu). The window shell
// (shell/) realises these; tests use a recording fake.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/result.hpp"

namespace velmora_studio_lib::shell {

// Insertion-ordered, so records reach the front end with their fields in
// declaration order.
using Json = nlohmann::ordered_json;

// The way back to the web front end for one invoke. The first answer counts;
// later ones are ignored by the shell.
class Responder {
 public:
  virtual ~Responder() = default;
  virtual void resolve(Json value) = 0;
  virtual void reject(Json value) = 0;
};

struct Invoke {
  std::string command;
  // An object of named arguments, or (for commands that take a body, such
  // as write_file) the raw bytes as a JSON binary value.
  Json arguments = Json::object();
  std::shared_ptr<Responder> responder;
  // Request headers that travel beside a raw body (the path and options of
  // write_file); empty for ordinary calls.
  std::map<std::string, std::string> headers = {};
};

struct MenuEvent {
  std::string id;
};

// The running application. Every operation may be called from any thread.
class AppHandle {
 public:
  virtual ~AppHandle() = default;
  // Sends the named event with the payload to every web view; the error text
  // when the shell refuses it.
  virtual corvane::Result<void, std::string> emit(std::string_view event, const Json& payload) = 0;
};

// One entry of the application menu: a custom item that reaches the
// menu-event handler by its id, a separator, or one of the shell's
// predefined items with its standard title and action.
struct MenuItem {
  enum class Kind {
    Custom,
    Separator,
    About,
    Services,
    Hide,
    HideOthers,
    ShowAll,
    Quit,
    Undo,
    Redo,
    Cut,
    Copy,
    Paste,
    SelectAll,
    Fullscreen,
    Minimize,
    Maximize,
    CloseWindow,
  };
  Kind kind = Kind::Custom;
  std::string id;     // custom items only
  std::string title;  // custom items only
  // "CmdOrCtrl+=", "CmdOrCtrl+Minus": modifiers and a key joined by "+".
  std::optional<std::string> accelerator;
  bool enabled = true;
};

struct Submenu {
  std::string title;
  std::vector<MenuItem> items;
};

// The menu bar, submenus in bar order.
struct Menu {
  std::vector<Submenu> submenus;
};

// Why the menu did not get installed: it could not be built from the
// description (an accelerator the shell cannot read), or the built menu
// could not be made the application menu.
struct MenuError {
  enum class Stage { Build, Install };
  Stage stage = Stage::Build;
  std::string message;
};

// The folder of the app data directory that holds the web view's storage
// (local storage, caches, cookies).
inline constexpr const char* kWebViewDataDirectory = "webview";

// The application while it is being built, as the setup hook sees it. Used
// on the main thread only, during the hook.
class SetupApp {
 public:
  virtual ~SetupApp() = default;
  // The per-application data directory (not created here); the error text
  // when it cannot be resolved.
  virtual corvane::Result<std::filesystem::path, std::string> app_data_dir() = 0;
  // The application's package version ("0.0.60").
  virtual std::string package_version() const = 0;
  virtual corvane::Result<void, MenuError> set_menu(const Menu& menu) = 0;
  // The handle of the running application, shared with whoever keeps it.
  virtual std::shared_ptr<AppHandle> handle() = 0;
  // The origins the application's own pages come from (page_origins of the
  // context).
  virtual std::vector<std::string> page_origins() const = 0;
};

// The argument `key` of the invoke as a text, or the shell's standard
// argument error when it is missing or not a text.
corvane::Result<std::string, std::string> string_argument(const Invoke& invoke,
                                                          std::string_view key);

// The argument `key` as a non-negative integer (an id, a port), or the
// shell's standard argument error.
corvane::Result<uint64_t, std::string> unsigned_argument(const Invoke& invoke, std::string_view key);

// The argument `key`, or null when it is missing.
Json optional_argument(const Invoke& invoke, std::string_view key);

// The argument `key` as a number, or the shell's standard argument error.
corvane::Result<double, std::string> number_argument(const Invoke& invoke, std::string_view key);

// The argument `key` when present and not null, or the shell's standard
// error for a missing key.
corvane::Result<const Json*, std::string> required_argument(const Invoke& invoke, std::string_view key);

// The shell's standard argument error: "invalid args `<key>` for command
// `<command>`: <detail>".
std::string argument_error(const Invoke& invoke, std::string_view key, std::string_view detail);

}  // namespace velmora_studio_lib::shell
