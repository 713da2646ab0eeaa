// The clipboard-manager plugin: writes text to the system clipboard.
#include "shell/plugins/clipboard/clipboard.hpp"
#include "shell/plugins/command_plugin.hpp"
#include "shell/plugins/plugins.hpp"

namespace velmora_studio_lib::shell::plugins::clipboard_manager {
namespace {

class ClipboardManager final : public CommandPlugin {
 public:
  ClipboardManager() : CommandPlugin("clipboard-manager") {
    // GTK's clipboard belongs to the main thread, where calls arrive.
    command("write_text", [](PluginCall& call) {
      auto text = string_argument(call.invoke, "text");
      if (!text) return answer(call, corvane::err(text.error()));
      clipboard::write_text(*text);
      answer(call, Json(nullptr));
    });
  }
};

}  // namespace

std::unique_ptr<Plugin> init() { return std::make_unique<ClipboardManager>(); }

}  // namespace velmora_studio_lib::shell::plugins::clipboard_manager
