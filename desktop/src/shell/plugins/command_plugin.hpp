#pragma once
// The frame the plugin modules share: commands by name, the host they get
// once the main window exists, and answers worked out on the shared runtime
// for commands that block (network, disk, the session bus), so the main loop
// never waits for them.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shell/plugin.hpp"
#include "utils/result.hpp"

namespace velmora_studio_lib::shell::plugins {

using Answer = corvane::Result<Json, std::string>;

class CommandPlugin : public Plugin {
 public:
  using Handler = std::function<void(PluginCall& call)>;

  std::string_view name() const override { return name_; }
  void attach(PluginHost& host) override { host_ = &host; }
  bool handle(PluginCall call) override;

 protected:
  explicit CommandPlugin(std::string name) : name_(std::move(name)) {}

  void command(std::string name, Handler handler) { handlers_[std::move(name)] = std::move(handler); }
  // Granted commands this build has no body for: they answer so.
  void unavailable(std::initializer_list<std::string_view> names);

  // The host once attached; null before.
  PluginHost* host() const { return host_; }

 private:
  std::string name_;
  std::map<std::string, Handler, std::less<>> handlers_;
  PluginHost* host_ = nullptr;
};

// Answers the call now.
void answer(const PluginCall& call, Answer result);
// Works the answer out on the shared runtime and answers from there.
void answer_off_main(const PluginCall& call, std::function<Answer()> work);

}  // namespace velmora_studio_lib::shell::plugins
