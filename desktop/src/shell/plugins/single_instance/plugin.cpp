// The single-instance plugin: a second launch hands its arguments to the
// running instance instead of starting another one. It has no commands.
#include "shell/plugins/single_instance/single_instance.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "shell/context.hpp"
#include "shell/plugins/plugins.hpp"
#include "shell/plugins/updater/restart.hpp"
#include "util/logging.hpp"

namespace velmora_studio_lib::shell::plugins::single_instance {
namespace {

constexpr const char* kTarget = "velmora_studio_lib::shell::plugins::single_instance";

Launch this_launch() {
  Launch launch;
  launch.args = updater::command_line();
  std::error_code ec;
  launch.cwd = std::filesystem::current_path(ec).string();
  return launch;
}

class SingleInstance final : public Plugin {
 public:
  explicit SingleInstance(plugins::SecondInstanceCallback callback) : callback_(std::move(callback)) {}
  std::string_view name() const override { return "single-instance"; }
  bool handle(PluginCall) override { return false; }

  // Before anything else of the application starts: a second launch ends
  // here, with status 0, once the running instance has its arguments.
  corvane::Result<void, std::string> initialize(const Context& context) override {
    Options options;
    options.app_id = context.config.identifier;
    auto acquired = acquire(options, this_launch(), [this](const Launch& launch) { on_launch(launch); });
    if (!acquired) {
      // No lock to be had at all: better two instances than none.
      CORVANE_WARN(kTarget, "Running without the single-instance guard: ", acquired.error());
      return {};
    }
    if (std::holds_alternative<Forwarded>(*acquired)) {
      std::fflush(nullptr);
      std::exit(0);
    }
    if (const auto* refused = std::get_if<Refused>(&*acquired)) {
      std::fprintf(stderr, "Velmora Studio is already running and did not take this launch: %s\n",
                   refused->reason.c_str());
      std::fflush(nullptr);
      std::exit(1);
    }
    guard_ = std::move(std::get<std::unique_ptr<Guard>>(*acquired));
    return {};
  }

  void attach(PluginHost& host) override {
    std::vector<Launch> early;
    {
      std::lock_guard lock(mutex_);
      host_ = &host;
      early.swap(early_);
    }
    for (const auto& launch : early) deliver(host, launch);
  }

 private:
  void on_launch(const Launch& launch) {
    PluginHost* host = nullptr;
    {
      std::lock_guard lock(mutex_);
      // Launches before the window exists wait for it.
      if (host_ == nullptr) return early_.push_back(launch);
      host = host_;
    }
    deliver(*host, launch);
  }

  void deliver(PluginHost& host, const Launch& launch) {
    if (callback_) callback_(*host.app(), launch.args, launch.cwd);
    host.launched_again(launch.args, launch.cwd);
  }

  plugins::SecondInstanceCallback callback_;
  std::unique_ptr<Guard> guard_;
  std::mutex mutex_;
  PluginHost* host_ = nullptr;
  std::vector<Launch> early_;
};

}  // namespace

std::unique_ptr<Plugin> init(plugins::SecondInstanceCallback on_second_instance) {
  return std::make_unique<SingleInstance>(std::move(on_second_instance));
}

}  // namespace velmora_studio_lib::shell::plugins::single_instance
