// The parent monitor ends the backend, and the backend's children, when the
// process that started the backend dies, and only then.
#include "process/parent_monitor.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>

#include "support/sandbox.hpp"

namespace corvane::process {
namespace {

using namespace std::chrono_literals;
using corvane::testing::process_gone;
using corvane::testing::TempDir;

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

// A parent process with a backend child that runs `prepare`, reports the
// line it returns, starts the monitor and waits. The parent leads a process
// group of its own that the test kills at its end, whatever happens.
struct Family {
  pid_t parent = 0;
  std::string report;
  std::string stderr_path;
  std::unique_ptr<corvane::testing::ProcessGroupGuard> group;
};

std::unique_ptr<Family> start_family(const TempDir& dir, MonitorOptions options,
                                     const std::function<std::string()>& prepare) {
  auto family = std::make_unique<Family>();
  family->stderr_path = (dir.path() / "backend.stderr").string();
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return nullptr;
  const pid_t parent = ::fork();
  if (parent < 0) return nullptr;
  if (parent == 0) {
    ::setpgid(0, 0);
    const pid_t backend = ::fork();
    if (backend == 0) {
      const int err_fd = ::open(family->stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      ::dup2(err_fd, STDERR_FILENO);
      const std::string line = std::to_string(::getpid()) + " " + prepare() + "\n";
      if (!start_parent_monitor(static_cast<process::Pid>(::getppid()), options).ok()) ::_exit(4);
      (void)!::write(fds[1], line.data(), line.size());
      for (;;) ::pause();
    }
    ::close(fds[1]);  // so that the test reads an end should the backend fail
    for (;;) ::pause();
  }
  ::setpgid(parent, parent);  // either of the two calls may come first
  family->parent = parent;
  family->group = std::make_unique<corvane::testing::ProcessGroupGuard>(parent);
  ::close(fds[1]);
  family->report = read_line(fds[0]);
  ::close(fds[0]);
  return family;
}

std::string started_line(pid_t parent) {
  return "Starting parent process monitoring for PID: " + std::to_string(parent) + "\n";
}

std::string gone_line(pid_t parent) {
  return "Parent process " + std::to_string(parent) + " no longer exists, shutting down...\n";
}

TEST(ParentMonitor, BackendStopsEveryChildTreeAndExitsWhenTheParentDies) {
  TempDir dir;
  // Orphans of the dying parent come to us, so that we can collect them.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  auto family = start_family(dir, MonitorOptions{50ms, 300ms}, [] {
    // A service that ignores SIGTERM, and a short-lived helper.
    auto stubborn = process::spawn(process::Command("/bin/sh")
                                       .add_args({"-c", "trap '' TERM; echo ready; exec sleep 30"})
                                       .set_stdout(process::Stdio::Piped));
    auto helper = process::spawn(process::Command("/bin/sleep").arg("30"));
    if (!stubborn.ok() || !helper.ok()) ::_exit(3);
    if (read_line(stubborn->stdout_pipe.get()) != "ready") ::_exit(3);
    return std::to_string(stubborn->pid) + " " + std::to_string(helper->pid);
  });
  ASSERT_TRUE(family);
  int backend = 0;
  unsigned stubborn = 0;
  unsigned helper = 0;
  ASSERT_EQ(std::sscanf(family->report.c_str(), "%d %u %u", &backend, &stubborn, &helper), 3) << family->report;

  // While the parent lives the backend stays, and prints nothing more.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(corvane::testing::read_file(family->stderr_path), started_line(family->parent));
  EXPECT_TRUE(!process_gone(stubborn));

  // Killed but not collected: a zombie parent is gone all the same.
  ASSERT_EQ(::kill(family->parent, SIGKILL), 0);

  auto backend_status = reap_within(backend);
  ASSERT_TRUE(backend_status.has_value()) << "the backend did not end";
  EXPECT_TRUE(WIFEXITED(*backend_status));
  EXPECT_EQ(WEXITSTATUS(*backend_status), 0);
  EXPECT_EQ(corvane::testing::read_file(family->stderr_path),
            started_line(family->parent) + gone_line(family->parent));

  // Both children were stopped before the backend ended: SIGTERM for the
  // helper, SIGKILL after the grace for the one that ignores SIGTERM. The
  // backend may have collected them itself; those it left come to us.
  for (auto [pid, signal] : {std::pair{stubborn, SIGKILL}, std::pair{helper, SIGTERM}}) {
    const auto deadline = std::chrono::steady_clock::now() + 1s;
    while (!process_gone(pid) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
    EXPECT_TRUE(process_gone(pid)) << pid << " outlived the backend";
    int status = 0;
    if (::waitpid(static_cast<pid_t>(pid), &status, 0) == static_cast<pid_t>(pid)) {
      EXPECT_TRUE(WIFSIGNALED(status));
      EXPECT_EQ(WTERMSIG(status), signal) << pid;
    }
  }
  ::waitpid(family->parent, nullptr, 0);
}

TEST(ParentMonitor, BackendOutOfDescriptorsKeepsRunningWhileItsParentLives) {
  TempDir dir;
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  auto family = start_family(dir, MonitorOptions{20ms, 100ms}, [] {
    // Every descriptor taken, as by a crowd of idle connections.
    const rlimit low{64, 64};
    if (::setrlimit(RLIMIT_NOFILE, &low) != 0) ::_exit(3);
    int taken = 0;
    while (::open("/dev/null", O_RDONLY) >= 0) ++taken;
    return std::to_string(taken) + (errno == EMFILE ? " EMFILE" : " other");
  });
  ASSERT_TRUE(family);
  int backend = 0;
  char why[16] = {};
  int taken = 0;
  ASSERT_EQ(std::sscanf(family->report.c_str(), "%d %d %15s", &backend, &taken, why), 3) << family->report;
  ASSERT_STREQ(why, "EMFILE");

  // Many intervals, all without a descriptor to spare.
  std::this_thread::sleep_for(400ms);
  EXPECT_FALSE(process_gone(static_cast<uint32_t>(backend)));
  EXPECT_EQ(corvane::testing::read_file(family->stderr_path), started_line(family->parent));

  // Its parent's death is still seen.
  ASSERT_EQ(::kill(family->parent, SIGKILL), 0);
  auto status = reap_within(backend);
  ASSERT_TRUE(status.has_value()) << "the backend did not end";
  EXPECT_EQ(WIFEXITED(*status) ? WEXITSTATUS(*status) : -1, 0);
  EXPECT_EQ(corvane::testing::read_file(family->stderr_path),
            started_line(family->parent) + gone_line(family->parent));
  ::waitpid(family->parent, nullptr, 0);
}

TEST(ParentMonitor, OnlyTheActualParentCountsAsAlive) {
  EXPECT_TRUE(parent_alive(static_cast<process::Pid>(::getppid())));
  EXPECT_FALSE(parent_alive(static_cast<process::Pid>(::getpid())));
  EXPECT_FALSE(parent_alive(0));
}

}  // namespace
}  // namespace corvane::process
