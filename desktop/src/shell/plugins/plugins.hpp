#pragma once
// The plugins the application registers, one module each. Their commands
// are registered under the names the permission grant lists; the few granted
// commands the front end never calls answer that they are not available.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/shell.hpp"
#include "shell/plugin.hpp"
#include "shell/plugins/common/chosen_paths.hpp"
#include "shell/plugins/common/spawn.hpp"

namespace velmora_studio_lib::shell::plugins {

// Called in the running instance when the application is launched again.
using SecondInstanceCallback =
    std::function<void(AppHandle& app, const std::vector<std::string>& args, const std::string& cwd)>;

namespace clipboard_manager {
std::unique_ptr<Plugin> init();
}
namespace single_instance {
std::unique_ptr<Plugin> init(SecondInstanceCallback on_second_instance);
}
namespace deep_link {
std::unique_ptr<Plugin> init();
}
namespace http {
std::unique_ptr<Plugin> init();
}
// The save dialog remembers what the user chose in `chosen`; the fs plugin
// writes there only, once for each choice, at most `max_save_bytes` a save.
namespace dialog {
std::unique_ptr<Plugin> init(std::shared_ptr<common::ChosenPaths> chosen = nullptr);
// The refusal of a dialog that no click or key press of the user's admits.
inline constexpr const char* kDialogNeedsGesture =
    "a dialog of the page opens only on the user's click or key press in the window";
}
namespace oauth {
std::unique_ptr<Plugin> init();
}
namespace fs {
// Far above any report the front end exports, far below what would fill
// the disk by a few saves.
inline constexpr std::size_t kMaxSaveBytes = std::size_t{64} << 20;
std::unique_ptr<Plugin> init(std::shared_ptr<common::ChosenPaths> chosen = nullptr,
                             std::size_t max_save_bytes = kMaxSaveBytes);
// "too large to save: <bytes> bytes, more than <limit>".
std::string too_large_to_save(std::size_t bytes, std::size_t limit);
}
// The shell and opener plugins start the desktop's openers among `programs`,
// one bound for both (each gets one of its own when none is given).
namespace shell_access {
std::unique_ptr<Plugin> init(std::shared_ptr<common::RunningPrograms> programs = nullptr);
}
namespace opener {
std::unique_ptr<Plugin> init(std::shared_ptr<common::RunningPrograms> programs = nullptr);
}
namespace updater {
std::unique_ptr<Plugin> init();
}

}  // namespace velmora_studio_lib::shell::plugins
