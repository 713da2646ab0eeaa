// Commands answered on the shared runtime: calls of one command that never
// end hold a few workers and are rejected at their time limit, and every
// other command goes on being answered meanwhile.

#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "shell/plugins/command_plugin.hpp"
#include "support/fake_shell.hpp"

namespace velmora_studio_lib::shell::plugins {
namespace {

// Released by the test only once it has seen what it wants: until then the
// calls that wait on it are as stuck as a read of a FIFO without a writer.
class Gate {
 public:
  void wait() {
    std::unique_lock lock(mutex_);
    opened_.wait(lock, [&] { return open_; });
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    opened_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
};

class Probe final : public CommandPlugin {
 public:
  explicit Probe(std::shared_ptr<Gate> gate) : CommandPlugin("probe") {
    command("stuck", [this, gate](PluginCall& call) {
      answer_off_main(call, [gate]() -> Answer {
        gate->wait();
        return Json("late");
      });
    });
    command("quick", [this](PluginCall& call) { answer_off_main(call, [] { return Answer(Json("quick")); }); });
    // Far longer than a quick call takes, even on a loaded machine.
    set_time_limit(std::chrono::seconds(2));
  }
};

std::shared_ptr<testing::RecordingResponder> call(Plugin& plugin, const std::string& command) {
  auto responder = std::make_shared<testing::RecordingResponder>();
  EXPECT_TRUE(plugin.handle(PluginCall{command, Invoke{"plugin:probe|" + command, Json::object(), responder}, {}}));
  return responder;
}

TEST(CommandPlugin, AStuckCommandNeitherStarvesTheOthersNorLeavesThePageWaiting) {
  auto gate = std::make_shared<Gate>();
  Probe plugin(gate);
  std::vector<std::shared_ptr<testing::RecordingResponder>> stuck;
  for (int i = 0; i < 100; ++i) stuck.push_back(call(plugin, "stuck"));

  for (int i = 0; i < 10; ++i) {
    const auto quick = call(plugin, "quick")->wait();
    ASSERT_TRUE(quick.has_value());
    EXPECT_EQ(quick->value, "quick");
  }
  for (const auto& responder : stuck) {
    const auto answer = responder->wait();
    ASSERT_TRUE(answer.has_value());
    EXPECT_TRUE(answer->rejected);
    EXPECT_EQ(answer->value, "plugin:probe|stuck did not answer within 2 s");
  }
  gate->open();
}

TEST(CommandPlugin, ACommandsLineIsBounded) {
  auto gate = std::make_shared<Gate>();
  Probe plugin(gate);
  const size_t held = CommandPlugin::kRunningPerCommand + CommandPlugin::kWaitingPerCommand;
  std::vector<std::shared_ptr<testing::RecordingResponder>> calls;
  for (size_t i = 0; i < held; ++i) calls.push_back(call(plugin, "stuck"));
  const auto refused = call(plugin, "stuck")->wait();
  ASSERT_TRUE(refused.has_value());
  EXPECT_TRUE(refused->rejected);
  EXPECT_EQ(refused->value, "too many plugin:probe|stuck calls at once");
  gate->open();
  for (const auto& responder : calls) EXPECT_TRUE(responder->wait().has_value());
}

}  // namespace
}  // namespace velmora_studio_lib::shell::plugins
