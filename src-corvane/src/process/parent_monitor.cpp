/*
 * Runs the parent watch on its own detached pthread. start_parent_monitor hands the pid and
 * options to the thread on the heap. monitor_parent then compares getppid with the pid each
 * interval, and once they differ it stops the children and exits.
 */
#include "process/parent_monitor.hpp"

#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <system_error>
#include <thread>

namespace corvane::process {
namespace {

struct MonitorArgs {
  process::Pid parent;
  MonitorOptions options;
};

void* monitor_main(void* raw) {
  // The thread takes ownership of the heap arguments; start_parent_monitor frees them itself only
  // when pthread_create fails.
  std::unique_ptr<MonitorArgs> args(static_cast<MonitorArgs*>(raw));
  monitor_parent(args->parent, args->options);
}

void print_line(const std::string& line) {
  std::fputs((line + "\n").c_str(), stderr);
  std::fflush(stderr);
}

}  // namespace

bool parent_alive(process::Pid parent) {
  // A parent of 0 always reads as gone.
  return parent != 0 && static_cast<process::Pid>(::getppid()) == parent;
}

Result<void, std::string> start_parent_monitor(process::Pid parent, MonitorOptions options) {
  print_line("Starting parent process monitoring for PID: " + std::to_string(parent));
  auto* args = new MonitorArgs{parent, options};
  pthread_t thread;
  const int error = pthread_create(&thread, nullptr, monitor_main, args);
  if (error != 0) {
    delete args;
    return err(std::string(kSpawnFailure) + ": " + std::system_category().message(error));
  }
  // The name fits Linux's 16-byte thread name limit, and a failure to set it is ignored.
  pthread_setname_np(thread, std::string(kThreadName).c_str());
  pthread_detach(thread);
  return {};
}

void monitor_parent(process::Pid parent, MonitorOptions options) {
  for (;;) {
    // sleep_for resumes after a signal for the time that remains.
    std::this_thread::sleep_for(options.interval);
    if (parent_alive(parent)) continue;
    print_line("Parent process " + std::to_string(parent) + " no longer exists, shutting down...");
    // Our services and previews would otherwise live on as orphans that hold
    // their ports.
    process::exit_after_stopping_children(0, {.kill_grace = options.kill_grace});
  }
}

}  // namespace corvane::process
