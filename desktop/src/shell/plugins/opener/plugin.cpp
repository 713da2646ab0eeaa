// The opener plugin: hands paths and URLs to their default applications,
// each only within the scope of its grant.
#include "shell/plugins/opener/opener.hpp"

#include "shell/plugins/command_plugin.hpp"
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

class Opener final : public CommandPlugin {
 public:
  Opener() : CommandPlugin("opener") {
    command("open_url", [](PluginCall& call) {
      auto url = string_argument(call.invoke, "url");
      if (!url) return answer(call, corvane::err(url.error()));
      if (auto allowed = default_handler_only(call); !allowed) return answer(call, done(allowed));
      answer(call, done(open_url(*url, url_scope(call.scopes))));
    });
    command("open_path", [this](PluginCall& call) {
      auto path = string_argument(call.invoke, "path");
      if (!path) return answer(call, corvane::err(path.error()));
      if (auto allowed = default_handler_only(call); !allowed) return answer(call, done(allowed));
      answer(call, done(open_path(*path, path_scope(call.scopes, host()->base_directories()))));
    });
    // The file manager may take its time to answer on the session bus.
    command("reveal_item_in_dir", [](PluginCall& call) {
      std::vector<std::string> paths;
      if (auto path = optional_argument(call.invoke, "path"); path.is_string()) {
        paths.push_back(path.get<std::string>());
      } else if (auto list = optional_argument(call.invoke, "paths"); list.is_array()) {
        for (const auto& item : list) {
          if (item.is_string()) paths.push_back(item.get<std::string>());
        }
      }
      if (paths.empty()) return answer(call, corvane::err(std::string("no path to reveal")));
      answer_off_main(call, [paths] {
        for (const auto& path : paths) {
          if (auto shown = reveal_item_in_dir(path); !shown) return done(shown);
        }
        return Answer(Json(nullptr));
      });
    });
  }
};

}  // namespace

std::unique_ptr<Plugin> init() { return std::make_unique<Opener>(); }

}  // namespace velmora_studio_lib::shell::plugins::opener
