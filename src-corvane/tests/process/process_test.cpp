// The process layer: spawning, reaping, waiting and owner-checked signals.
#include "process/process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "support/test_support.hpp"

namespace corvane::process {
namespace {

using namespace std::chrono_literals;
using corvane::testing::TempDir;

Command sh(const std::string& script) { return Command("/bin/sh").add_args({"-c", script}); }

// Polls `condition` until it holds or five seconds pass.
template <class F>
bool eventually(F condition) {
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return condition();
}

char proc_state(Pid pid) {
  const std::string text = proc_stat_text(pid).value_or("");
  const auto close = text.rfind(')');
  return close == std::string::npos || close + 2 >= text.size() ? '\0' : text[close + 2];
}

// The first line the child writes on its piped stdout.
std::string first_line(const Child& child) {
  std::string line;
  char c;
  while (::read(child.stdout_pipe.get(), &c, 1) == 1 && c != '\n') line += c;
  return line;
}

Pid parse(const std::string& text) { return static_cast<Pid>(std::stoul(text)); }

TEST(Process, OutputCapturesStreamsEnvironmentAndDirectory) {
  TempDir dir;
  ::setenv("VELMORA_PROCESS_TEST_INHERITED", "kept", 1);
  ::setenv("VELMORA_PROCESS_TEST_REMOVED", "gone?", 1);
  auto cmd = sh("echo \"$A|$VELMORA_PROCESS_TEST_INHERITED|${VELMORA_PROCESS_TEST_REMOVED-unset}\"; pwd; echo oops >&2; exit 3");
  cmd.env("A", "first").env("A", "second").env_remove("VELMORA_PROCESS_TEST_REMOVED").current_dir(dir.str());
  auto out = output(cmd);
  ASSERT_TRUE(out.ok()) << out.error();
  EXPECT_EQ(out->stdout_bytes, "second|kept|unset\n" + std::filesystem::canonical(dir.path()).string() + "\n");
  EXPECT_EQ(out->stderr_bytes, "oops\n");
  EXPECT_EQ(out->status, (ExitStatus{3, std::nullopt}));
  EXPECT_EQ(out->status.to_string(), "exit status: 3");

  auto cleared = output(Command("/usr/bin/env").env_clear().env("ONLY", "1"));
  ASSERT_TRUE(cleared.ok());
  EXPECT_EQ(cleared->stdout_bytes, "ONLY=1\n");
}

TEST(Process, ProgramIsLookedUpInTheChildsPath) {
  TempDir dir;
  corvane::testing::write_file(dir.path() / "hello-tool", "#!/bin/sh\necho from-tool\n");
  std::filesystem::permissions(dir.path() / "hello-tool", std::filesystem::perms::owner_all);
  auto out = output(Command("hello-tool").env("PATH", dir.str()));
  ASSERT_TRUE(out.ok()) << out.error();
  EXPECT_EQ(out->stdout_bytes, "from-tool\n");
}

TEST(Process, SpawnFailuresGiveTheSystemsErrorText) {
  TempDir dir;
  corvane::testing::write_file(dir.path() / "not-executable", "#!/bin/sh\n");
  struct Case {
    Command command;
    std::string error;
  } cases[] = {
      {Command("/nonexistent/program"), "No such file or directory"},
      {Command("no-such-program-anywhere"), "No such file or directory"},
      {Command((dir.path() / "not-executable").string()), "Permission denied"},
      {Command("/bin/true").current_dir((dir.path() / "missing").string()), "No such file or directory"},
  };
  for (const auto& c : cases) {
    auto child = spawn(c.command);
    ASSERT_FALSE(child.ok()) << c.command.debug_text();
    EXPECT_EQ(child.error(), c.error) << c.command.debug_text();
  }
}

TEST(Process, PipedStdinReachesTheChild) {
  auto child = spawn(Command("/bin/cat").set_stdin(Stdio::Piped).set_stdout(Stdio::Piped));
  ASSERT_TRUE(child.ok());
  ASSERT_EQ(::write(child->stdin_pipe.get(), "ping\n", 5), 5);
  child->stdin_pipe.reset();
  EXPECT_EQ(first_line(*child), "ping");
  auto status = wait(child->pid, 5000ms);
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(status->success());
}

// The descriptors a process holds, by number.
std::set<std::string> open_descriptors(Pid pid) {
  std::set<std::string> out;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
    out.insert(entry.path().filename().string());
  }
  return out;
}

TEST(Process, ChildrenInheritOnlyTheirStandardStreams) {
  // A listener made as a library makes it: without close-on-exec.
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  ASSERT_EQ(::fcntl(listener, F_GETFD) & FD_CLOEXEC, 0);

  for (Stdio mode : {Stdio::Inherit, Stdio::Piped, Stdio::Null}) {
    auto child = spawn(Command("/bin/sleep").arg("30").set_stdin(mode).set_stdout(mode).set_stderr(mode));
    ASSERT_TRUE(child.ok()) << child.error();
    // Right after the exec the dynamic loader may still hold a library open
    // for a moment; an inherited descriptor stays for good.
    const std::set<std::string> standard{"0", "1", "2"};
    auto held = open_descriptors(child->pid);
    for (auto deadline = std::chrono::steady_clock::now() + 5s;
         held != standard && std::chrono::steady_clock::now() < deadline; held = open_descriptors(child->pid)) {
      std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(held, standard);
    ASSERT_TRUE(signal(child->pid, SIGKILL).ok());
    EXPECT_TRUE(wait(child->pid, 5000ms).has_value());
  }
  ::close(listener);
}

TEST(Process, NewProcessGroupMakesTheChildItsLeader) {
  auto child = spawn(Command("/bin/sleep").arg("30").process_group());
  ASSERT_TRUE(child.ok());
  EXPECT_EQ(::getpgid(static_cast<pid_t>(child->pid)), static_cast<pid_t>(child->pid));
  ASSERT_TRUE(signal(child->pid, SIGKILL).ok());
  EXPECT_EQ(wait(child->pid)->signal, SIGKILL);
}

TEST(Process, EndedChildrenAreReapedWithoutBeingAskedFor) {
  auto child = spawn(Command("/bin/true"));
  ASSERT_TRUE(child.ok());
  // No query touches the child: the waiter thread alone must collect it.
  EXPECT_TRUE(eventually([&] { return !std::filesystem::exists("/proc/" + std::to_string(child->pid)); }));
  EXPECT_FALSE(is_running(child->pid));
  EXPECT_EQ(exit_status(child->pid), (ExitStatus{0, std::nullopt}));
}

TEST(Process, WaitTimesOutThenReportsTheKillingSignal) {
  auto child = spawn(Command("/bin/sleep").arg("30"));
  ASSERT_TRUE(child.ok());
  EXPECT_TRUE(is_running(child->pid));
  EXPECT_FALSE(wait(child->pid, 20ms).has_value());
  EXPECT_FALSE(exit_status(child->pid).has_value());
  ASSERT_TRUE(signal(child->pid, SIGTERM).ok());
  auto status = wait(child->pid, 5000ms);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->signal, SIGTERM);
  EXPECT_EQ(status->to_string(), "signal: 15 (SIGTERM)");
  EXPECT_FALSE(is_running(child->pid));
  // An ended child is never signalled again: its pid may belong to anyone now.
  EXPECT_EQ(signal(child->pid, SIGTERM).error(), ESRCH);
  EXPECT_EQ(signal(child->pid, 0).error(), ESRCH);
}

TEST(Process, AProcessThisBackendDidNotStartIsNeverSignalled) {
  const pid_t stranger = ::fork();
  ASSERT_GE(stranger, 0);
  if (stranger == 0) {
    ::pause();
    ::_exit(0);
  }
  for (int sig : {0, SIGTERM, SIGKILL}) {
    auto result = signal(static_cast<Pid>(stranger), sig);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), ESRCH);
  }
  EXPECT_FALSE(wait(static_cast<Pid>(stranger), 10ms).has_value());
  int status = 0;
  EXPECT_EQ(::waitpid(stranger, &status, WNOHANG), 0) << "the stranger must still run";
  ::kill(stranger, SIGKILL);
  ::waitpid(stranger, &status, 0);
}

TEST(Process, DescendantsAreSignalledOnlyWhileTheirStartedAncestorRuns) {
  // The shell stays (waiting for its sleep): the sleep is ours through it.
  auto parent = spawn(sh("sleep 30 & echo $!; wait").set_stdout(Stdio::Piped));
  ASSERT_TRUE(parent.ok());
  const Pid grandchild = parse(first_line(*parent));
  EXPECT_TRUE(signal(grandchild, 0).ok());
  EXPECT_TRUE(signal(grandchild, SIGTERM).ok());
  EXPECT_TRUE(wait(parent->pid, 5000ms).has_value());

  // The shell leaves at once: its orphaned sleep is nobody's business of ours.
  auto gone = spawn(sh("sleep 30 & echo $!").set_stdout(Stdio::Piped));
  ASSERT_TRUE(gone.ok());
  const Pid orphan = parse(first_line(*gone));
  ASSERT_TRUE(wait(gone->pid, 5000ms).has_value());
  EXPECT_EQ(signal(orphan, SIGTERM).error(), ESRCH);
  EXPECT_EQ(::kill(static_cast<pid_t>(orphan), 0), 0) << "the orphan must not have been signalled";
  ::kill(static_cast<pid_t>(orphan), SIGKILL);
}

TEST(Process, AZombieDescendantDoesNotLookAlive) {
  // sleep 0 ends and stays a zombie: the exec'd sleep 30 never collects it.
  auto parent = spawn(sh("sleep 0 & echo $!; exec sleep 30").set_stdout(Stdio::Piped));
  ASSERT_TRUE(parent.ok());
  const Pid zombie = parse(first_line(*parent));
  ASSERT_TRUE(eventually([&] { return proc_state(zombie) == 'Z'; }));
  EXPECT_EQ(signal(zombie, 0).error(), ESRCH);
  ASSERT_TRUE(signal(parent->pid, SIGKILL).ok());
  EXPECT_TRUE(wait(parent->pid, 5000ms).has_value());
}

TEST(Process, CollectDescendantsWalksDepthFirstAndStopsOnRepeats) {
  struct Case {
    std::map<Pid, std::vector<Pid>> tree;
    std::vector<Pid> listed;  // the order in which the lister is asked
    std::vector<Pid> found;
  } cases[] = {
      {{{10, {11, 12}}, {11, {13}}}, {10, 11, 13, 12}, {11, 13, 12}},
      {{{1, {2}}, {2, {1, 2}}}, {1, 2, 1}, {2, 1}},  // a listing that repeats ids
      {{}, {7}, {}},
  };
  for (const auto& c : cases) {
    std::vector<Pid> listed;
    auto lister = [&](Pid pid) {
      listed.push_back(pid);
      auto it = c.tree.find(pid);
      return it == c.tree.end() ? std::vector<Pid>{} : it->second;
    };
    std::unordered_set<Pid> set;
    auto found = collect_descendants(c.listed.front(), set, lister);
    EXPECT_EQ(listed, c.listed);
    EXPECT_EQ(found, c.found);
    EXPECT_EQ(set, std::unordered_set<Pid>(c.found.begin(), c.found.end()));
  }
}

TEST(Process, PsListsTheRealChildren) {
  auto parent = spawn(sh("sleep 30 & echo $!; sleep 30 & echo $!; wait").set_stdout(Stdio::Piped));
  ASSERT_TRUE(parent.ok());
  const Pid a = parse(first_line(*parent));
  const Pid b = parse(first_line(*parent));
  std::unordered_set<Pid> set;
  collect_descendants(parent->pid, set);
  EXPECT_EQ(set, (std::unordered_set<Pid>{a, b}));
  EXPECT_TRUE(ps_children(999999999).empty());
  for (Pid p : {a, b}) ASSERT_TRUE(signal(p, SIGKILL).ok());
  EXPECT_TRUE(wait(parent->pid, 5000ms).has_value());
}

TEST(Process, ForEachLineSplitsAcrossReadsAndDropsTerminators) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const std::string long_line(20000, 'x');
  std::thread writer([&] {
    const std::string parts[] = {"a\nb\r", "\n\npart", "ial\n" + long_line + "\nlast"};
    for (const auto& p : parts) {
      ASSERT_EQ(::write(fds[1], p.data(), p.size()), static_cast<ssize_t>(p.size()));
      std::this_thread::sleep_for(2ms);
    }
    ::close(fds[1]);
  });
  std::vector<std::string> lines;
  EXPECT_TRUE(for_each_line(fds[0], [&](std::string_view line) { lines.emplace_back(line); }));
  writer.join();
  ::close(fds[0]);
  EXPECT_EQ(lines, (std::vector<std::string>{"a", "b", "", "partial", long_line, "last"}));
}

TEST(Process, ErrnoNamesAndTexts) {
  EXPECT_EQ(errno_name(ESRCH), "ESRCH");
  EXPECT_EQ(errno_name(EPERM), "EPERM");
  EXPECT_EQ(errno_name(99999), "UnknownErrno");
  EXPECT_EQ(errno_text(ESRCH), "ESRCH: No such process");
}

TEST(Process, DebugTextShowsDirectoryEnvironmentAndQuotedArguments) {
  Command cmd("/opt/uv");
  cmd.add_args({"run", "a b", "say \"hi\""}).env("B", "2").env("A", "1").env_remove("GONE").current_dir("/w");
  EXPECT_EQ(cmd.debug_text(), R"(cd "/w" && env -u GONE A="1" B="2" "/opt/uv" "run" "a b" "say \"hi\"")");
  EXPECT_EQ(Command("x").env_clear().env("K", "v").debug_text(), R"(env -i K="v" "x")");
}

}  // namespace
}  // namespace corvane::process
