#include "shell/plugins/command_plugin.hpp"

#include "core/async_runtime.hpp"

namespace velmora_studio_lib::shell::plugins {

bool CommandPlugin::handle(PluginCall call) {
  auto found = handlers_.find(call.command);
  if (found == handlers_.end()) return false;
  found->second(call);
  return true;
}

void CommandPlugin::unavailable(std::initializer_list<std::string_view> names) {
  for (auto name : names) {
    command(std::string(name), [](PluginCall& call) {
      call.invoke.responder->reject(not_available_message(call.invoke.command));
    });
  }
}

void answer(const PluginCall& call, Answer result) {
  if (result) {
    call.invoke.responder->resolve(std::move(*result));
  } else {
    call.invoke.responder->reject(std::move(result).error());
  }
}

void answer_off_main(const PluginCall& call, std::function<Answer()> work) {
  async_runtime::shared().spawn([responder = call.invoke.responder, work = std::move(work)] {
    Answer result = work();
    if (result) {
      responder->resolve(std::move(*result));
    } else {
      responder->reject(std::move(result).error());
    }
  });
}

}  // namespace velmora_studio_lib::shell::plugins
