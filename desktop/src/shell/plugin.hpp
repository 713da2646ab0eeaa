#pragma once
// A plugin of the window shell: a named set of commands that the front end
// calls as "plugin:<name>|<command>". The shell checks each call against the
// permission grant before the plugin sees it and hands the plugin the
// scopes of the matching grant.

#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shell/shell.hpp"
#include "shell/permission.hpp"
#include "shell/scope.hpp"
#include "shell/user_gestures.hpp"
#include "util/result.hpp"

struct _GtkWindow;

namespace velmora_studio_lib::shell {

struct Context;

// What a plugin may use of the shell once the main window exists. Every
// operation may be called from any thread, except parent_window(), which
// belongs to the main thread.
class PluginHost {
 public:
  virtual ~PluginHost() = default;
  // The running application, to emit events.
  virtual std::shared_ptr<AppHandle> app() = 0;
  // The folders the scope variables stand for.
  virtual BaseDirectories base_directories() = 0;
  // The main window, as the parent of dialogs; null when it is gone.
  virtual _GtkWindow* parent_window() = 0;
  // Hands a later launch of the application (its arguments and working
  // directory) to every plugin.
  virtual void launched_again(const std::vector<std::string>& args, const std::string& cwd) = 0;
  // Claims the user's latest click or key press in the web view for `use`
  // (see user_gestures.hpp): true when the call comes within its reach and
  // no other call claimed it for that use.
  virtual bool claim_user_gesture(GestureUse use) = 0;
  // Whether the user dropped `resolved` (a path in resolved form) on the
  // window lately (see dropped_paths.hpp).
  virtual bool was_dropped(const std::filesystem::path& resolved) = 0;
};

struct PluginCall {
  std::string command;  // the part after "|"
  Invoke invoke;        // its command is the whole key
  GrantedScopes scopes;
};

class Plugin {
 public:
  virtual ~Plugin() = default;
  // The name the front end addresses it by ("fs", "clipboard-manager").
  virtual std::string_view name() const = 0;
  // Called once while the application is built, before the display is
  // opened and before the setup hook; an
  // error stops the build.
  virtual corvane::Result<void, std::string> initialize(const Context& context) {
    (void)context;
    return {};
  }
  // Called once, on the main thread, when the main window exists and before
  // the setup hook; the host outlives the plugin.
  virtual void attach(PluginHost& host) { (void)host; }
  // A later launch of the application reached this one; on the main thread.
  virtual void launched_again(const std::vector<std::string>& args, const std::string& cwd) {
    (void)args;
    (void)cwd;
  }
  // Takes a call of one of its commands and answers it (now or later);
  // false when it has no command of that name.
  virtual bool handle(PluginCall call) = 0;
};

// "plugin:<name>|<command> is not available in this build".
std::string not_available_message(std::string_view key);

}  // namespace velmora_studio_lib::shell
