// The shell plugin: opens web, mail and telephone links with the system's
// default handler, among the user's places when the call claims the user's
// click or key press (as the opener plugin does).
#include "shell/plugins/command_plugin.hpp"
#include "shell/plugins/opener/shell_open.hpp"
#include "shell/plugins/plugins.hpp"

namespace velmora_studio_lib::shell::plugins::shell_access {
namespace {

class ShellAccess final : public CommandPlugin {
 public:
  explicit ShellAccess(std::shared_ptr<common::RunningPrograms> programs)
      : CommandPlugin("shell"), programs_(std::move(programs)) {
    command("open", [this](PluginCall& call) {
      auto target = string_argument(call.invoke, "path");
      if (!target) return answer(call, corvane::err(target.error()));
      if (!optional_argument(call.invoke, "with").is_null()) {
        return answer(call, corvane::err(std::string("opening with a named program is not supported")));
      }
      const auto asker =
          host()->claim_user_gesture(GestureUse::Opener) ? common::Asker::User : common::Asker::Page;
      auto opened = opener::shell_open(*target, *programs_, asker);
      answer(call, opened ? Answer(Json(nullptr)) : Answer(corvane::err(opened.error())));
    });
  }

 private:
  std::shared_ptr<common::RunningPrograms> programs_;
};

}  // namespace

std::unique_ptr<Plugin> init(std::shared_ptr<common::RunningPrograms> programs) {
  if (!programs) programs = std::make_shared<common::RunningPrograms>();
  return std::make_unique<ShellAccess>(std::move(programs));
}

}  // namespace velmora_studio_lib::shell::plugins::shell_access
