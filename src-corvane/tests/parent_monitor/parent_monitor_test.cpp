// The parent monitor ends the backend, and the backend's children, when the
// process that started the backend dies.
#include "parent_monitor.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "support/test_support.hpp"

namespace corvane::parent_monitor {
namespace {

using namespace std::chrono_literals;
using corvane::testing::TempDir;
namespace process = corvane::utils::process;

// Collects `pid` (a process that has become our child) within five seconds.
std::optional<int> reap_within(pid_t pid, std::chrono::milliseconds limit = 5000ms) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    // ECHILD until the orphan has been handed to us.
    if (::waitpid(pid, &status, WNOHANG) == pid) return status;
    std::this_thread::sleep_for(5ms);
  }
  return std::nullopt;
}

std::string read_line(int fd) {
  std::string line;
  char c;
  while (::read(fd, &c, 1) == 1 && c != '\n') line += c;
  return line;
}

TEST(ParentMonitor, BackendStopsItsChildrenAndExitsWhenTheParentDies) {
  TempDir dir;
  const std::string stderr_path = (dir.path() / "backend.stderr").string();
  // Orphans of the dying parent come to us, so that we can collect them.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);

  const pid_t parent = ::fork();
  ASSERT_GE(parent, 0);
  if (parent == 0) {
    const pid_t backend = ::fork();
    if (backend == 0) {
      const int err_fd = ::open(stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(err_fd, STDERR_FILENO);
      auto service = process::spawn(process::Command("/bin/sleep").arg("30").stopped_at_shutdown());
      auto helper = process::spawn(process::Command("/bin/sleep").arg("30"));
      if (!service.ok() || !helper.ok()) ::_exit(3);
      ::dprintf(fds[1], "%d %u %u\n", ::getpid(), service->pid, helper->pid);
      if (!start_parent_monitor(static_cast<process::Pid>(::getppid()), MonitorOptions{50ms}).ok()) ::_exit(4);
      for (;;) ::pause();
    }
    for (;;) ::pause();
  }
  ::close(fds[1]);
  int backend = 0;
  unsigned service = 0;
  unsigned helper = 0;
  ASSERT_EQ(std::sscanf(read_line(fds[0]).c_str(), "%d %u %u", &backend, &service, &helper), 3);
  ::close(fds[0]);

  // While the parent lives the backend stays, and prints nothing more.
  std::this_thread::sleep_for(200ms);
  const std::string started = "Starting parent process monitoring for PID: " + std::to_string(parent) + "\n";
  EXPECT_EQ(corvane::testing::read_file(stderr_path), started);
  EXPECT_EQ(::kill(static_cast<pid_t>(service), 0), 0);

  // Killed but not collected: a zombie parent is gone all the same.
  ASSERT_EQ(::kill(parent, SIGKILL), 0);

  auto backend_status = reap_within(backend);
  ASSERT_TRUE(backend_status.has_value()) << "the backend did not end";
  EXPECT_TRUE(WIFEXITED(*backend_status));
  EXPECT_EQ(WEXITSTATUS(*backend_status), 0);
  EXPECT_EQ(corvane::testing::read_file(stderr_path),
            started + "Parent process " + std::to_string(parent) + " no longer exists, shutting down...\n");

  // The service got its SIGTERM (whoever collected it in the end).
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (process_exists(service) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  EXPECT_FALSE(process_exists(service)) << "the service outlived the backend";
  int service_status = 0;
  if (::waitpid(static_cast<pid_t>(service), &service_status, 0) == static_cast<pid_t>(service)) {
    EXPECT_TRUE(WIFSIGNALED(service_status));
    EXPECT_EQ(WTERMSIG(service_status), SIGTERM);
  }

  // A short-lived helper is not the monitor's to stop.
  EXPECT_EQ(::kill(static_cast<pid_t>(helper), 0), 0);
  ::kill(static_cast<pid_t>(helper), SIGKILL);
  EXPECT_TRUE(reap_within(static_cast<pid_t>(helper)).has_value());
  ::waitpid(parent, nullptr, 0);
}

TEST(ParentMonitor, ProcessExistsSeesLiveProcessesOnly) {
  EXPECT_TRUE(process_exists(static_cast<process::Pid>(::getpid())));
  EXPECT_FALSE(process_exists(0));
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  // Ended but not yet collected.
  for (int i = 0; i < 500 && process_exists(static_cast<process::Pid>(child)); ++i) std::this_thread::sleep_for(5ms);
  EXPECT_FALSE(process_exists(static_cast<process::Pid>(child)));
  ::waitpid(child, nullptr, 0);
  EXPECT_FALSE(process_exists(static_cast<process::Pid>(child)));
}

}  // namespace
}  // namespace corvane::parent_monitor
