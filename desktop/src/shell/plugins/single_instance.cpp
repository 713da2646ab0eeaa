// The single-instance plugin: a second launch hands its arguments to the
// running instance instead of starting another one. It has no commands.
#include "shell/plugins/plugins.hpp"

namespace velmora_studio_lib::shell::plugins::single_instance {
namespace {

class SingleInstance final : public Plugin {
 public:
  explicit SingleInstance(SecondInstanceCallback callback) : callback_(std::move(callback)) {}
  std::string_view name() const override { return "single-instance"; }
  bool handle(PluginCall) override { return false; }

 private:
  SecondInstanceCallback callback_;
};

}  // namespace

std::unique_ptr<Plugin> init(SecondInstanceCallback on_second_instance) {
  return std::make_unique<SingleInstance>(std::move(on_second_instance));
}

}  // namespace velmora_studio_lib::shell::plugins::single_instance
