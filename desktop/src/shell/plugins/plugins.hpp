#pragma once
// The plugins the application registers, one module each. Their commands
// are registered under the names the permission grant lists; the few granted
// commands the front end never calls answer that they are not available.

#include <chrono>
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
// How long open_url and open_path wait for the opener to show that it
// failed before they answer that it opened: xdg-open that finds no program
// to open with (no browser), or whose program fails, ends within moments,
// while one that opened something may stay as long as what it opened.
inline constexpr std::chrono::milliseconds kVerdictWindow{3000};
std::unique_ptr<Plugin> init(std::shared_ptr<common::RunningPrograms> programs = nullptr,
                             std::chrono::milliseconds verdict_window = kVerdictWindow);
}
namespace updater {
std::unique_ptr<Plugin> init();
}

}  // namespace velmora_studio_lib::shell::plugins
