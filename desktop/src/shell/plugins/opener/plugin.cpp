// The opener plugin: hands paths and URLs to their default applications,
// each only within the scope of its grant. A call that claims the user's
// click or key press opens among the user's places, any other among the
// page's, so the page's own openers never use up the user's.
#include "shell/plugins/opener/opener.hpp"

#include <chrono>
#include <optional>

#include "core/async_runtime.hpp"
#include "shell/plugins/command_plugin.hpp"
#include "shell/plugins/common/glob.hpp"
#include "shell/plugins/plugins.hpp"
#include "shell/scope.hpp"

namespace velmora_studio_lib::shell::plugins::opener {
namespace {

Answer done(const corvane::Result<void, std::string>& result) {
  if (!result) return corvane::err(result.error());
  return Json(nullptr);
}

// Opening with a program the page names would let the page pick what runs.
corvane::Result<void, std::string> default_handler_only(const PluginCall& call) {
  if (optional_argument(call.invoke, "with").is_null()) return {};
  return corvane::err(std::string("opening with a named program is not supported"));
}

// Answers once the opener has shown how it goes: with its failure when it
// ends failing within the window (xdg-open without a program to open with,
// or whose program fails, ends at once), else with success when it ended
// well or still runs at the window's end. Only the first answer counts.
template <class Start>
void answer_with_verdict(const PluginCall& call, std::chrono::milliseconds window, Start start) {
  auto responder = call.invoke.responder;
  auto started = start([responder](const corvane::Result<void, std::string>& ended) {
    if (ended) {
      responder->resolve(Json(nullptr));
    } else {
      responder->reject(ended.error());
    }
  });
  if (!started) return answer(call, corvane::err(started.error()));
  async_runtime::after(window, [responder] { responder->resolve(Json(nullptr)); });
}

class Opener final : public CommandPlugin {
 public:
  Opener(std::shared_ptr<common::RunningPrograms> programs, std::chrono::milliseconds verdict_window)
      : CommandPlugin("opener"), programs_(std::move(programs)), verdict_window_(verdict_window) {
    command("open_url", [this](PluginCall& call) {
      auto url = string_argument(call.invoke, "url");
      if (!url) return answer(call, corvane::err(url.error()));
      if (auto allowed = default_handler_only(call); !allowed) return answer(call, done(allowed));
      answer_with_verdict(call, verdict_window_, [&, asker = asker()](common::RunningPrograms::OnEnd on_end) {
        return open_url(*url, url_scope(call.scopes), *programs_, asker, std::move(on_end));
      });
    });
    command("open_path", [this](PluginCall& call) {
      auto path = string_argument(call.invoke, "path");
      if (!path) return answer(call, corvane::err(path.error()));
      if (auto allowed = default_handler_only(call); !allowed) return answer(call, done(allowed));
      const BaseDirectories dirs = host()->base_directories();
      auto scope = path_scope(call.scopes, dirs);
      // The page may write in the application's data directory; what it
      // wrote there must not be handed to a program of the desktop (a
      // planted script or desktop entry). The log file is the one exception.
      if (!dirs.app_data.empty()) {
        auto resolved = common::resolve_path(*path);
        auto app_data = common::resolve_path(dirs.app_data);
        const auto log = common::resolve_path(dirs.app_log + "/Velmora Studio.log");
        if (resolved && app_data && (!log || *resolved != *log) &&
            common::match_path_pattern(app_data->string() + "/**", resolved->string())) {
          return answer(call, corvane::err("Not allowed to open path " + *path));
        }
      }
      answer_with_verdict(call, verdict_window_, [&, asker = asker()](common::RunningPrograms::OnEnd on_end) {
        return open_path(*path, scope, *programs_, asker, std::move(on_end));
      });
    });
    // The file manager may take its time to answer on the session bus. One
    // path per call: each may start a program.
    command("reveal_item_in_dir", [this](PluginCall& call) {
      std::optional<std::string> path;
      if (auto single = optional_argument(call.invoke, "path"); single.is_string()) {
        path = single.get<std::string>();
      } else if (auto list = optional_argument(call.invoke, "paths"); list.is_array()) {
        if (list.size() > 1) return answer(call, corvane::err(std::string("reveal_item_in_dir takes one path")));
        if (list.size() == 1 && list[0].is_string()) path = list[0].get<std::string>();
      }
      if (!path) return answer(call, corvane::err(std::string("no path to reveal")));
      answer_off_main(call, [path = *path, scope = path_scope(call.scopes, host()->base_directories()),
                             programs = programs_, asker = asker()] {
        return done(reveal_item_in_dir(path, scope, *programs, asker));
      });
    });
  }

 private:
  common::Asker asker() const {
    return host()->claim_user_gesture(GestureUse::Opener) ? common::Asker::User : common::Asker::Page;
  }

  std::shared_ptr<common::RunningPrograms> programs_;
  const std::chrono::milliseconds verdict_window_;
};

}  // namespace

std::unique_ptr<Plugin> init(std::shared_ptr<common::RunningPrograms> programs,
                             std::chrono::milliseconds verdict_window) {
  if (!programs) programs = std::make_shared<common::RunningPrograms>();
  return std::make_unique<Opener>(std::move(programs), verdict_window);
}

}  // namespace velmora_studio_lib::shell::plugins::opener
