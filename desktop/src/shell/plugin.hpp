#pragma once
// A plugin of the window shell: a named set of commands that the front end
// calls as "plugin:<name>|<command>". The shell checks each call against the
// permission grant before the plugin sees it and hands the plugin the
// scopes of the matching grant.

#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shell.hpp"
#include "shell/permission.hpp"
#include "util/result.hpp"

namespace velmora_studio_lib::shell {

struct Context;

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
  // Called once while the application is built, before the setup hook; an
  // error stops the build.
  virtual corvane::Result<void, std::string> initialize(const Context& context) {
    (void)context;
    return {};
  }
  // Takes a call of one of its commands and answers it (now or later);
  // false when it has no command of that name.
  virtual bool handle(PluginCall call) = 0;
};

// A plugin whose commands exist but are not part of this build yet: each
// call is answered with a rejection that says so.
class UnavailablePlugin : public Plugin {
 public:
  UnavailablePlugin(std::string name, std::initializer_list<std::string_view> commands);
  std::string_view name() const override { return name_; }
  bool handle(PluginCall call) override;

 private:
  std::string name_;
  std::vector<std::string> commands_;
};

// "plugin:<name>|<command> is not available in this build".
std::string not_available_message(std::string_view key);

}  // namespace velmora_studio_lib::shell
