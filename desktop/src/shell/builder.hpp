#pragma once
// The application builder: the plugins in registration order, the
// application's command handler, the setup hook and the menu-event handler,
// then one build from the Context and a run of the event loop.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/shell.hpp"
#include "shell/context.hpp"
#include "shell/ipc.hpp"
#include "shell/plugin.hpp"
#include "util/result.hpp"

namespace velmora_studio_lib::shell {

enum class RunEvent {
  Ready,  // the event loop is about to run
  Exit,   // the event loop has ended; the last event
};

using SetupHook = std::function<corvane::Result<void, std::string>(SetupApp& app)>;
using MenuHandler = std::function<void(AppHandle& app, const MenuEvent& event)>;
using RunEventHandler = std::function<void(AppHandle& app, RunEvent event)>;

class App {
 public:
  virtual ~App() = default;
  // Runs the event loop on the main thread until the last window is closed
  // or Quit is chosen, handing `on_run_event` Ready first and Exit last.
  virtual void run(RunEventHandler on_run_event) = 0;
};

class Builder {
 public:
  Builder& plugin(std::unique_ptr<Plugin> plugin);
  Builder& invoke_handler(InvokeHandler handler);
  Builder& setup(SetupHook hook);
  Builder& on_menu_event(MenuHandler handler);

  const std::vector<std::unique_ptr<Plugin>>& plugins() const { return plugins_; }
  const InvokeHandler& invoke_handler() const { return invoke_handler_; }
  const SetupHook& setup_hook() const { return setup_; }
  const MenuHandler& menu_handler() const { return menu_handler_; }

  // Initialises the plugins in order, opens the display, creates the main
  // window, attaches the plugins to it, calls the setup hook once (on this
  // thread) and loads the start page. The error says which of these failed.
  corvane::Result<std::unique_ptr<App>, std::string> build(Context context) &&;

 private:
  std::vector<std::unique_ptr<Plugin>> plugins_;
  InvokeHandler invoke_handler_;
  SetupHook setup_;
  MenuHandler menu_handler_;
};

}  // namespace velmora_studio_lib::shell
