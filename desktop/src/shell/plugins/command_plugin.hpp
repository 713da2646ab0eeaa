#pragma once
// The frame the plugin modules share: commands by name, the host they get
// once the main window exists, and answers worked out on the shared runtime
// for commands that block (network, disk, the session bus), so the main loop
// never waits for them.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/async_runtime.hpp"
#include "shell/plugin.hpp"
#include "util/result.hpp"

namespace velmora_studio_lib::shell::plugins {

using Answer = corvane::Result<Json, std::string>;

class CommandPlugin : public Plugin {
 public:
  using Handler = std::function<void(PluginCall& call)>;

  std::string_view name() const override { return name_; }
  void attach(PluginHost& host) override { host_ = &host; }
  bool handle(PluginCall call) override;

 protected:
  explicit CommandPlugin(std::string name)
      : name_(std::move(name)),
        lanes_(std::make_shared<async_runtime::KindLimiter>(async_runtime::shared(), kRunningPerCommand,
                                                            kWaitingPerCommand)) {}

  void command(std::string name, Handler handler) { handlers_[std::move(name)] = std::move(handler); }
  // Granted commands this build has no body for: they answer so.
  void unavailable(std::initializer_list<std::string_view> names);

  // The host once attached; null before.
  PluginHost* host() const { return host_; }

  // Works the answer out on the shared runtime and answers from there. At
  // most a few calls of one command run at once (the rest wait their turn),
  // and a call that has not answered within the time limit is rejected, so
  // a command that blocks neither starves the others nor leaves the page
  // waiting.
  void answer_off_main(const PluginCall& call, std::function<Answer()> work);
  // For tests: the time limit of every later call.
  void set_time_limit(std::chrono::milliseconds limit) { time_limit_ = limit; }

 private:
  std::string name_;
  std::map<std::string, Handler, std::less<>> handlers_;
  PluginHost* host_ = nullptr;
  std::chrono::milliseconds time_limit_{kDefaultTimeLimit};
  // Shared with the tasks it queues, which may outlive a call.
  std::shared_ptr<async_runtime::KindLimiter> lanes_;

 public:
  static constexpr std::chrono::milliseconds kDefaultTimeLimit{std::chrono::minutes(2)};
  static constexpr std::size_t kRunningPerCommand = 4;
  static constexpr std::size_t kWaitingPerCommand = 256;
};

// Answers the call now.
void answer(const PluginCall& call, Answer result);

// "<command> did not answer within <n> s".
std::string time_limit_message(std::string_view command, std::chrono::milliseconds limit);

}  // namespace velmora_studio_lib::shell::plugins
