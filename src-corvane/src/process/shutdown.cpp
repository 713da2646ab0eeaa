#include "process/shutdown.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <unordered_set>

#include "util/logging.hpp"
#include "process/tree_stop.hpp"

namespace corvane::process {
namespace {

using process::Pid;

// The write end of the pipe through which the signal handler wakes the
// watcher thread. Set once, before the handler is installed.
int g_signal_pipe = -1;

extern "C" void on_termination_signal(int sig) {
  const int saved = errno;
  const unsigned char byte = static_cast<unsigned char>(sig);
  // Nothing else may be done here; a full pipe means a signal is already
  // on its way to the watcher.
  (void)!::write(g_signal_pipe, &byte, 1);
  errno = saved;
}

// Ends the process by `sig` with its default action, as if it had never
// been caught.
[[noreturn]] void die_by(int sig) {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  ::sigaction(sig, &action, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, sig);
  ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(sig);
  std::_Exit(128 + sig);
}

// One shutdown per process. The lock is never released: whoever comes
// second (the parent monitor and a signal at once) waits for the first to
// end the process.
void stop_children_once(const ShutdownOptions& options) {
  static auto* const lock = new std::mutex;
  lock->lock();
  (void)stop_all_children(options);
  log::flush();
  std::fflush(nullptr);
}

struct WatcherArgs {
  int read_end;
  ShutdownOptions options;
};

void* watcher_main(void* raw) {
  std::unique_ptr<WatcherArgs> args(static_cast<WatcherArgs*>(raw));
  unsigned char byte = 0;
  for (;;) {
    const ssize_t n = ::read(args->read_end, &byte, 1);
    if (n == 1) break;
    if (n < 0 && errno == EINTR) continue;
    return nullptr;  // the pipe is gone: nothing can wake us any more
  }
  const int sig = byte;
  const std::string line = received_line(sig) + "\n";
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
  stop_children_once(args->options);
  die_by(sig);
}

}  // namespace

std::vector<Pid> stop_all_children(const ShutdownOptions& options) {
  // The trees are listed while spawning still works (the lister runs ps);
  // a child that appeared meanwhile is caught when spawning stops.
  std::vector<std::vector<process::Member>> trees;
  std::unordered_set<Pid> roots;
  for (Pid root : process::running_children()) {
    trees.push_back(process::hold_tree(root, options.lister));
    roots.insert(root);
  }
  for (Pid late : process::stop_spawning()) {
    if (roots.insert(late).second) trees.push_back({process::Member{late, std::nullopt}});
  }
  return process::stop_trees(trees, options.kill_grace);
}

void exit_after_stopping_children(int status, const ShutdownOptions& options) {
  stop_children_once(options);
  std::_Exit(status);
}

std::string received_line(int sig) {
  const char* abbrev = sigabbrev_np(sig);
  return std::string("Received ") + (abbrev != nullptr ? std::string("SIG") + abbrev : std::to_string(sig)) +
         ", shutting down...";
}

Result<void, std::string> watch_termination_signals(const ShutdownOptions& options) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return err(std::string(std::strerror(errno)));
  // Only the writing end may not block: the handler must never wait.
  ::fcntl(fds[0], F_SETFL, ::fcntl(fds[0], F_GETFL) & ~O_NONBLOCK);

  auto* args = new WatcherArgs{fds[0], options};
  pthread_t thread;
  if (const int error = ::pthread_create(&thread, nullptr, watcher_main, args); error != 0) {
    delete args;
    ::close(fds[0]);
    ::close(fds[1]);
    return err(std::system_category().message(error));
  }
  ::pthread_setname_np(thread, "signal-watcher");
  ::pthread_detach(thread);

  g_signal_pipe = fds[1];
  struct sigaction action {};
  action.sa_handler = on_termination_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGTERM, &action, nullptr);
  ::sigaction(SIGINT, &action, nullptr);
  return {};
}

}  // namespace corvane::process
