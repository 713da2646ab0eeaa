#pragma once
// The desktop application's entry: the session ID, the window shell with
// its plugins and the application's callbacks, the Context built on a
// thread with a large stack, then the shell's event loop. Also the two
// small callbacks that belong here: a second launch and the final Exit.

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "shell/builder.hpp"
#include "shell/context.hpp"
#include "shell/shell.hpp"
#include "util/result.hpp"

namespace velmora_studio_lib {

inline constexpr std::size_t kContextThreadStack = 8 * 1024 * 1024;
inline constexpr int kFatalExitStatus = 101;

struct RunOptions {
  // A WebDriver session drives the window (only the test build's
  // `--automation` sets it).
  bool automation = false;
  // In place of the build settings (the test build's loopback fakes).
  std::optional<shell::BuildSettings> settings;
};

// Runs the application; the exit path ends the process.
[[noreturn]] void run(const RunOptions& options = {});

// Makes the process the leader of a process group of its own, so that the
// exit signal to "the group" reaches the application and its children and
// never the program that started it. A process already leading its group
// is left as it is.
corvane::Result<void, std::string> become_process_group_leader();

// Stores a new session ID; writes the refusal to stderr when one is set.
// The error text when the random source fails.
corvane::Result<void, std::string> init_session_id();

// The builder with the ten plugins in their order and the application's
// command handler, setup hook and menu-event handler.
shell::Builder app_builder();

// Builds the Context on a thread with an 8 MiB stack and waits for it. The
// error is the fatal message for stderr.
corvane::Result<shell::Context, std::string> build_context_on_thread(
    const shell::FrontendAssetTable& assets, const shell::BuildSettings& settings = shell::build_settings());

// Runs `task` on a new thread with `stack_size` bytes of stack and waits
// for it; false when the thread could not be started.
bool run_with_stack(std::size_t stack_size, void (*task)(void*), void* argument);

// The single-instance plugin's callback: logs the second launch's
// arguments and does nothing else.
void on_second_instance(shell::AppHandle& app, const std::vector<std::string>& args, const std::string& cwd);

// The run-event handler: on Exit, the exit path (exit_process_group).
void on_run_event(shell::AppHandle& app, shell::RunEvent event);

using SignalSender = int (*)(pid_t, int);

struct ExitSettings {
  // How long the children have after the group's SIGTERM before whatever
  // is left of them is killed.
  std::chrono::milliseconds children_grace{3000};
  SignalSender send = ::kill;
};

// The exit path, after which nothing of the application runs: this process
// ignores SIGTERM, sends it to group 0, waits up to children_grace for every
// process it started (and theirs) to end, kills what is left, writes out the
// log, and ends: with status 0, or by `by_signal` when a signal from outside
// started the exit (whoever waits for it then sees how it ended). When the
// group signal fails, the error's symbolic name goes to stderr and the
// process ends with status 1.
[[noreturn]] void exit_process_group(const ExitSettings& settings = {}, int by_signal = 0);

// From now on SIGTERM and SIGINT run the exit path on the main loop and end
// the process by that signal.
void watch_exit_signals();

// "EPERM", "ESRCH", ...; "UnknownErrno" for a number without a name.
std::string errno_name(int error_number);

}  // namespace velmora_studio_lib
