#include "shell/builder.hpp"

namespace velmora_studio_lib::shell {

Builder& Builder::plugin(std::unique_ptr<Plugin> plugin) {
  plugins_.push_back(std::move(plugin));
  return *this;
}

Builder& Builder::invoke_handler(InvokeHandler handler) {
  invoke_handler_ = std::move(handler);
  return *this;
}

Builder& Builder::setup(SetupHook hook) {
  setup_ = std::move(hook);
  return *this;
}

Builder& Builder::on_menu_event(MenuHandler handler) {
  menu_handler_ = std::move(handler);
  return *this;
}

}  // namespace velmora_studio_lib::shell
