/*
 * Starts the desktop application and ends its process. run makes the process its own group leader,
 * stores a session ID and builds the shell with its plugins. It builds the Context on a joined 8
 * MiB thread, puts the automation flag on the first window, then runs the event loop. The Exit
 * event and SIGTERM or SIGINT lead to exit_process_group. That function lists every descendant
 * before signalling the group, waits out the grace period, kills what is left and drains the log.
 * The process then ends without static destructors, either by the catching signal or with status
 * 0.
 */
#include "app/run.hpp"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <vector>

#include <glib-unix.h>

#include "app/commands.hpp"
#include "app/menu_handler.hpp"
#include "app/setup.hpp"
#include "app/uuid.hpp"
#include "core/cells.hpp"
#include "process/process.hpp"
#include "process/shutdown.hpp"
#include "shell/plugins/plugin_settings.hpp"
#include "shell/plugins/plugins.hpp"
#include "shell/plugins/updater/updater.hpp"
#include "startup/updater_factory.hpp"
#include "telemetry/file_logger.hpp"
#include "util/debug.hpp"
#include "util/io_error.hpp"
#include "util/logging.hpp"

namespace velmora_studio_lib {
namespace {

constexpr const char* kTarget = "velmora_studio_lib";

// std::exit still runs static destructors, unlike the std::_Exit of the exit path. It is only used
// before the event loop starts.
[[noreturn]] void fatal(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  std::exit(kFatalExitStatus);
}

// The context thread's input and output. The pointers stay valid because the caller joins the
// thread before returning. Exactly one of context and failure gets filled.
struct ContextJob {
  const shell::FrontendAssetTable* assets;
  const shell::BuildSettings* settings;
  std::optional<shell::Context> context;
  std::string failure;
};

// Every exception is caught here, since one escaping a thread's start routine would terminate the
// whole process.
void context_thread_main(void* argument) {
  auto* job = static_cast<ContextJob*>(argument);
  try {
    job->context =
        shell::generate_context(*job->assets, *job->settings, shell::messenger_build_settings());
  } catch (const std::exception& e) {
    job->failure = e.what();
  } catch (...) {
    job->failure = "unknown error";
  }
}

// The direct children of `pid`, read from the children lists of its
// threads: nothing is started for it while the application ends. The ps
// lister when the kernel keeps no such lists.
std::vector<corvane::process::Pid> proc_children(corvane::process::Pid pid) {
  const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
  std::error_code ec;
  std::filesystem::directory_iterator it(tasks, ec);
  // The main thread's task id equals the pid, so a missing children file there means the kernel
  // keeps no such lists.
  if (ec || !std::filesystem::exists(tasks / std::to_string(pid) / "children", ec)) {
    return corvane::process::ps_children(pid);
  }
  std::vector<corvane::process::Pid> children;
  // A child is listed under the thread that created it, so the lists of all threads together give
  // every direct child.
  for (const auto& task : it) {
    std::ifstream list(task.path() / "children");
    corvane::process::Pid child = 0;
    while (list >> child) children.push_back(child);
  }
  return children;
}

// Whether a process has ended: gone, or a zombie that its parent has not
// reaped yet.
bool has_ended(corvane::process::Pid pid) {
  // Signal 0 only tests whether the pid can be signalled. Any failure counts as ended.
  if (::kill(static_cast<pid_t>(pid), 0) != 0) return true;
  const std::string stat = corvane::process::proc_stat_text(pid).value_or("");
  const auto close_paren = stat.rfind(')');
  // The state letter follows ") " after the name. rfind copes with names that contain ')': in "42
  // (a) b) Z 1" it finds the last ')', so the letter is Z. An unreadable stat gives an empty
  // string and means still running.
  return close_paren != std::string::npos && close_paren + 2 < stat.size() && stat[close_paren + 2] == 'Z';
}

// Waits up to `grace` for the processes to end, then kills those still
// running; the ones it killed.
std::vector<corvane::process::Pid> kill_left_over(const std::vector<corvane::process::Pid>& pids,
                                                  std::chrono::milliseconds grace) {
  const auto deadline = std::chrono::steady_clock::now() + grace;
  auto running = [&] { return std::any_of(pids.begin(), pids.end(), [](auto pid) { return !has_ended(pid); }); };
  // Polls every 10 ms, so a 3000 ms grace is at most about 300 checks. It stops early once all
  // have ended.
  while (running() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::vector<corvane::process::Pid> killed;
  for (auto pid : pids) {
    // Only kills that succeed are reported, so a process that ends between the check and the kill
    // is not counted.
    if (!has_ended(pid) && ::kill(static_cast<pid_t>(pid), SIGKILL) == 0) killed.push_back(pid);
  }
  return killed;
}

}  // namespace

corvane::Result<void, std::string> become_process_group_leader() {
  // setpgid would fail with EPERM for a session leader, and a group leader already has what is
  // needed.
  if (getpgrp() == getpid()) return {};
  // setpgid(0, 0) makes a new group whose id is this process's pid.
  if (setpgid(0, 0) != 0) return corvane::err(corvane::os_error_text(errno));
  return {};
}

corvane::Result<void, std::string> init_session_id() {
  auto id = random_uuid_v4();
  if (!id) return corvane::err(id.error());
  // A cell that already holds an ID refuses the new one. That is reported but is not an error.
  if (!SESSION_ID().set(std::move(*id))) {
    std::fputs("Failed to set session ID, continuing without it\n", stderr);
  }
  return {};
}

shell::Builder app_builder() {
  namespace plugins = shell::plugins;
  shell::Builder builder;
  // The same object goes to the dialog and fs plugins, so paths the dialog yields are visible to
  // the fs plugin.
  auto chosen_paths = std::make_shared<plugins::common::ChosenPaths>();
  // One bound on the openers, whichever plugin starts them.
  auto openers = std::make_shared<plugins::common::RunningPrograms>();
  builder.plugin(plugins::clipboard_manager::init())
      .plugin(plugins::single_instance::init(on_second_instance))
      .plugin(plugins::deep_link::init())
      .plugin(plugins::http::init())
      .plugin(plugins::dialog::init(chosen_paths))
      .plugin(plugins::oauth::init())
      .plugin(plugins::fs::init(chosen_paths))
      .plugin(plugins::shell_access::init(openers))
      .plugin(plugins::opener::init(openers))
      .plugin(plugins::updater::init([](const plugins::updater::UpdaterSettings& settings) {
        // The updater plugin hands over its settings, and the callback turns them into the
        // start-up code's updater factory.
        startup::set_updater_factory(startup::make_updater_factory(settings));
      }));
  builder.invoke_handler(invoke_handler).setup(setup_app).on_menu_event(menu_handler::handle_menu_event);
  return builder;
}

bool run_with_stack(std::size_t stack_size, void (*task)(void*), void* argument) {
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return false;
  // Start lives on this stack frame, which is only valid because the thread is joined before the
  // function returns.
  struct Start {
    void (*task)(void*);
    void* argument;
  } start{task, argument};
  pthread_t thread;
  // The && short-circuits, so no thread is created when the stack size is refused. The attributes
  // are destroyed in both cases.
  bool started = pthread_attr_setstacksize(&attributes, stack_size) == 0 &&
                 pthread_create(
                     &thread, &attributes,
                     [](void* data) -> void* {
                       auto* start = static_cast<Start*>(data);
                       start->task(start->argument);
                       return nullptr;
                     },
                     &start) == 0;
  pthread_attr_destroy(&attributes);
  if (!started) return false;
  // The name is set after creation and does not affect the task. It only shows up in debuggers and
  // /proc.
  pthread_setname_np(thread, "context");
  pthread_join(thread, nullptr);
  return true;
}

corvane::Result<shell::Context, std::string> build_context_on_thread(const shell::FrontendAssetTable& assets,
                                                                   const shell::BuildSettings& settings) {
  ContextJob job{&assets, &settings, std::nullopt, {}};
  // This message names 8 MiB because kContextThreadStack is 8 * 1024 * 1024.
  if (!run_with_stack(kContextThreadStack, context_thread_main, &job)) {
    return corvane::err(std::string("unable to create thread with 8MiB stack"));
  }
  // An empty context means the thread caught an exception, and failure holds its text.
  if (!job.context) {
    return corvane::err("the generated application context failed during creation: " + job.failure);
  }
  return std::move(*job.context);
}

void on_second_instance(shell::AppHandle&, const std::vector<std::string>& args, const std::string&) {
  CORVANE_DEBUG(kTarget, "Prevented new instance with args: ", corvane::debug::render(args));
}

void on_run_event(shell::AppHandle&, shell::RunEvent event) {
  if (event == shell::RunEvent::Exit) exit_process_group();
}

void exit_process_group(const ExitSettings& settings, int by_signal) {
  // The group's signal is for the children: this process ends by itself,
  // once they have gone, so that a normal quit exits with status 0.
  ::signal(SIGTERM, SIG_IGN);
  if (by_signal != 0) CORVANE_INFO(kTarget, corvane::process::received_line(by_signal));
  // Found before the signal, while every child still has its parent.
  std::unordered_set<corvane::process::Pid> seen{static_cast<corvane::process::Pid>(getpid())};
  const auto descendants = corvane::process::collect_descendants(getpid(), seen, proc_children);
  // send is ::kill unless a test supplies its own. A pid of 0 addresses this process's own group.
  if (settings.send(0, SIGTERM) != 0) {
    // errno is saved first because draining the log and formatting may overwrite it.
    const int error = errno;
    file_logger::drain_installed();
    std::fprintf(stderr, "Failed to send SIGTERM to all process in the group: %s\n", errno_name(error).c_str());
    std::fflush(nullptr);
    std::_Exit(1);
  }
  // These pids were collected before the signal, so grandchildren reparented since then are still
  // waited for.
  const auto killed = kill_left_over(descendants, settings.children_grace);
  if (!killed.empty()) {
    CORVANE_WARN(kTarget, "Killed ", killed.size(), " processes still running ",
                 settings.children_grace.count(), " ms after the exit signal: ", corvane::debug::render(killed));
  }
  file_logger::drain_installed();
  std::fflush(nullptr);
  if (by_signal != 0) {
    // Ends by the signal's default action, as if it had never been caught.
    ::signal(by_signal, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, by_signal);
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    raise(by_signal);
  }
  // Without static destructors: the backend's and the shell's threads still run.
  std::_Exit(by_signal != 0 ? 128 + by_signal : 0);
}

void watch_exit_signals() {
  for (int sig : {SIGTERM, SIGINT}) {
    // g_unix_signal_add runs the callback from the main loop rather than in signal-handler
    // context, so logging and waiting are allowed there.
    g_unix_signal_add(
        sig,
        [](gpointer data) -> gboolean {
          exit_process_group({}, GPOINTER_TO_INT(data));
        },
        GINT_TO_POINTER(sig));
  }
}

std::string errno_name(int error_number) {
  // strerrorname_np returns null for numbers it has no name for.
  const char* name = strerrorname_np(error_number);
  return name ? name : "UnknownErrno";
}

void run(const RunOptions& options) {
  // Failing to lead a group is only reported. Exit then signals whatever group the process belongs
  // to.
  if (auto leader = become_process_group_leader(); !leader) {
    std::fprintf(stderr, "Failed to start a process group of its own: %s\n", leader.error().c_str());
  }
  if (auto session = init_session_id(); !session)
    fatal("Failed to create the session ID: " + session.error());
  shell::Builder builder = app_builder();
  // The options' settings replace the build settings, which the test build uses for its loopback
  // fakes.
  auto context = build_context_on_thread(shell::frontend_asset_table(),
                                         options.settings ? *options.settings : shell::build_settings());
  if (!context) fatal(context.error());
  // Only the first configured window gets the automation flag, and nothing is set when there are
  // no windows.
  if (!context->config.windows.empty()) context->config.windows.front().automation = options.automation;
  auto app = std::move(builder).build(std::move(*context));
  if (!app) fatal("error while running the Velmora Studio application: " + app.error());
  watch_exit_signals();
  (*app)->run(on_run_event);
  // run must not return, and this covers a loop that returns without delivering Exit.
  exit_process_group();  // the Exit event ends the process before this
}

}  // namespace velmora_studio_lib
