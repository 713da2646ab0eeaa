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

std::string time_limit_message(std::string_view command, std::chrono::milliseconds limit) {
  const auto millis = limit.count();
  const std::string amount = millis % 1000 == 0 ? std::to_string(millis / 1000) + " s" : std::to_string(millis) + " ms";
  return std::string(command) + " did not answer within " + amount;
}

void CommandPlugin::answer_off_main(const PluginCall& call, std::function<Answer()> work) {
  const std::string& command = call.invoke.command;
  auto responder = call.invoke.responder;
  // The first answer counts: the late one of a call past its limit is
  // dropped by the responder.
  async_runtime::after(time_limit_, [responder, message = time_limit_message(command, time_limit_)] {
    responder->reject(message);
  });
  // The lanes live as long as any of their tasks.
  const bool queued = lanes_->spawn(command, [lanes = lanes_, responder, work = std::move(work)] {
    Answer result = work();
    if (result) {
      responder->resolve(std::move(*result));
    } else {
      responder->reject(std::move(result).error());
    }
  });
  if (!queued) responder->reject("too many " + command + " calls at once");
}

}  // namespace velmora_studio_lib::shell::plugins
