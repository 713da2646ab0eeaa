/*
 * Tests the application's start-up and shutdown pieces: session IDs and their set-once cell, the
 * builder's plugin list and command handling, the large-stack context thread, second-instance
 * logging, errno names and process-group exit. Process tests fork through in_child so that group
 * changes, exits and signals never reach the test runner itself, and pipes carry grandchild pids
 * and readiness back. The exit tests pass the kill function in through ExitSettings, so one run
 * sends real signals and another forces an EPERM failure.
 */
#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>

#include "app/run.hpp"
#include "app/uuid.hpp"
#include "core/cells.hpp"
#include "process/process.hpp"
#include "support/fake_shell.hpp"
#include "util/logging.hpp"

namespace velmora_studio_lib {
namespace {

TEST(SessionId, RandomVersionFourUuids) {
  // Version nibble 4 and a variant nibble of 8, 9, a or b mark a random v4 UUID; all 50 draws must
  // match and all must differ.
  const std::regex form("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    auto id = random_uuid_v4();
    ASSERT_TRUE(id.ok());
    EXPECT_TRUE(std::regex_match(*id, form)) << *id;
    seen.insert(*id);
  }
  EXPECT_EQ(seen.size(), 50u);
  std::array<uint8_t, 16> ones;
  ones.fill(0xff);
  // All-ones bytes show the formatter forcing the fields: the seventh byte's high nibble becomes 4
  // (0xff to 0x4f) and the ninth's top bits become binary 10 (0xff to 0xbf), giving the 4fff and
  // bfff groups.
  EXPECT_EQ(format_uuid_v4(ones), "ffffffff-ffff-4fff-bfff-ffffffffffff");
}

TEST(SessionId, TheFirstOneStays) {
  ASSERT_TRUE(init_session_id().ok());
  const std::string first = session_id();
  EXPECT_EQ(first.size(), 36u);
  ::testing::internal::CaptureStderr();
  // A second init still returns ok; it only prints a notice to stderr and keeps the first ID.
  ASSERT_TRUE(init_session_id().ok());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Failed to set session ID, continuing without it\n");
  EXPECT_EQ(session_id(), first);
}

TEST(AppBuilder, RegistersThePluginsInOrderAndTheHandlers) {
  shell::Builder builder = app_builder();
  std::vector<std::string> names;
  for (const auto& plugin : builder.plugins()) names.emplace_back(plugin->name());
  // The order matters beyond this test, because the next test picks plugins by their index in this
  // list.
  EXPECT_EQ(names, (std::vector<std::string>{"clipboard-manager", "single-instance", "deep-link", "http",
                                             "dialog", "oauth", "fs", "shell", "opener", "updater"}));
  EXPECT_TRUE(builder.invoke_handler());
  EXPECT_TRUE(builder.setup_hook());
  EXPECT_TRUE(builder.menu_handler());
}

// Each plugin takes the commands of its grant and checks their arguments
// before it does anything; the granted commands the front end never calls
// say that this build has none.
TEST(AppBuilder, PluginsTakeTheirCommandsAndCheckTheirArguments) {
  shell::Builder builder = app_builder();
  // Builds the exact rejection text for a missing argument; key plugin:fs|read_file with argument
  // path gives "invalid args `path` for command `plugin:fs|read_file`: command plugin:fs|read_file
  // missing required key path".
  const auto missing = [](const std::string& key, const std::string& argument) {
    return "invalid args `" + argument + "` for command `" + key + "`: command " + key +
           " missing required key " + argument;
  };
  struct Case {
    size_t plugin;
    std::string command;
    bool has_it;
    std::optional<std::string> rejection;  // none: resolved with null
  };
  // plugin is an index into builder.plugins(). has_it false means the plugin declines the command,
  // and then no answer is awaited: plugin 1 declines everything and the fs plugin declines remove.
  const std::vector<Case> cases = {
      {0, "write_text", true, missing("plugin:clipboard-manager|write_text", "text")},
      {2, "get_current", true, std::nullopt},
      {3, "fetch_send", true, missing("plugin:http|fetch_send", "rid")},
      {3, "fetch_cancel", true, missing("plugin:http|fetch_cancel", "rid")},
      {5, "cancel", true, missing("plugin:oauth|cancel", "port")},
      {6, "read_file", true, missing("plugin:fs|read_file", "path")},
      {6, "write_file", true, "write_file takes the file's bytes as its body"},
      {6, "open", true, "plugin:fs|open is not available in this build"},
      {6, "remove", false, std::nullopt},
      {7, "open", true, missing("plugin:shell|open", "path")},
      {8, "open_url", true, missing("plugin:opener|open_url", "url")},
      {8, "open_path", true, missing("plugin:opener|open_path", "path")},
      {9, "install", true, "plugin:updater|install is not available in this build"},
      {1, "anything", false, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto& plugin = builder.plugins()[c.plugin];
    const std::string key = "plugin:" + std::string(plugin->name()) + "|" + c.command;
    auto invoke = testing::make_invoke(key);
    // Each command is sent with an empty argument object, so the handled ones show how they treat
    // a call with no arguments at all.
    EXPECT_EQ(plugin->handle(shell::PluginCall{c.command, invoke.invoke, {}}), c.has_it) << key;
    if (!c.has_it) continue;
    // The 100 ms bound turns a command that never answers into a failed assertion instead of a
    // hang.
    auto answer = invoke.responder->wait(std::chrono::milliseconds(100));
    ASSERT_TRUE(answer.has_value()) << key;
    EXPECT_EQ(answer->rejected, c.rejection.has_value()) << key;
    EXPECT_EQ(answer->value, c.rejection ? shell::Json(*c.rejection) : shell::Json(nullptr)) << key;
  }
}

TEST(ContextThread, RunsWithAnEightMebibyteStack) {
  size_t stack = 0;
  // The callback reads the actual stack size of the thread it runs on and writes it through the
  // out pointer.
  ASSERT_TRUE(run_with_stack(
      kContextThreadStack,
      [](void* out) {
        pthread_attr_t attributes;
        pthread_getattr_np(pthread_self(), &attributes);
        pthread_attr_getstacksize(&attributes, static_cast<size_t*>(out));
        pthread_attr_destroy(&attributes);
      },
      &stack));
  // At least 8 × 1024 × 1024 = 8388608 bytes; the system may round the size up.
  EXPECT_GE(stack, 8u * 1024 * 1024);

  // Building the context on that thread from the bundled front-end assets must succeed and carry
  // the configured identifier.
  auto context = build_context_on_thread(shell::frontend_asset_table());
  ASSERT_TRUE(context.ok()) << context.error();
  EXPECT_EQ(context->config.identifier, "com.velmora.studio");
}

TEST(SecondInstance, OnlyLogsTheArguments) {
  auto* log = corvane::log::capture();
  testing::FakeAppHandle app;
  // The quotes inside the second argument check that the logged list escapes them; the window gets
  // no event.
  on_second_instance(app, {"velmora-studio", "velmora-studio://open?x=\"1\""}, "/tmp");
  EXPECT_TRUE(log->contains(
      R"(Prevented new instance with args: ["velmora-studio", "velmora-studio://open?x=\"1\""])"));
  EXPECT_TRUE(app.emitted().empty());
}

TEST(ErrnoName, SymbolicNames) {
  EXPECT_EQ(errno_name(EPERM), "EPERM");
  EXPECT_EQ(errno_name(ESRCH), "ESRCH");
  EXPECT_EQ(errno_name(EINVAL), "EINVAL");
  // A number with no known name maps to UnknownErrno instead of failing.
  EXPECT_EQ(errno_name(9999), "UnknownErrno");
}

// Runs `body` in a child process and returns its wait status.
int in_child(const std::function<void()>& body) {
  pid_t child = fork();
  if (child == 0) {
    body();
    // _exit ends the child without running exit handlers or flushing stdio buffers copied from the
    // test process by fork.
    _exit(0);
  }
  int status = 0;
  // Blocks until the child ends; callers decode the status with WIFEXITED and WEXITSTATUS.
  waitpid(child, &status, 0);
  return status;
}

TEST(ProcessGroup, TheApplicationLeadsAGroupOfItsOwn) {
  // A child of this test starts in the test's group, as the application
  // does when a script starts it.
  int status = in_child([] {
    // The exit codes tell the steps apart: 2 means the child already led a group, 3 means the
    // first call failed or left it outside its own group, and 4 means a repeat call failed.
    if (getpgrp() == getpid()) _exit(2);
    if (!become_process_group_leader().ok() || getpgrp() != getpid()) _exit(3);
    if (!become_process_group_leader().ok()) _exit(4);  // already leading: nothing to do
  });
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// Whether a process has ended: gone, or a zombie until whoever inherited
// it reaps it.
bool has_ended(pid_t pid) {
  // Signal 0 only probes; any failure, such as no such process, counts as ended.
  if (kill(pid, 0) != 0) return true;
  // An unreadable stat file gives empty text, which the npos check then treats as not ended.
  const std::string text = corvane::process::proc_stat_text(pid).value_or("");
  // The state letter sits two characters past the last ')', after a space; rfind copes with
  // command names that contain ')'. In "123 (a) Z", the ')' is at index 6 and the Z at 8.
  auto close_paren = text.rfind(')');
  return close_paren != std::string::npos && close_paren + 2 < text.size() && text[close_paren + 2] == 'Z';
}

// A normal exit: the group gets SIGTERM, the application itself ends with
// status 0 once its children are gone, and a child that ignores SIGTERM is
// killed when the grace is over. Nothing outside the group is touched (this
// test process survives it).
TEST(ProcessGroup, ExitEndsTheChildrenThenItselfWithStatusZero) {
  int pids[2];
  int ready[2];
  // pids carries the two grandchildren's pids out to the test, and ready lets the child wait until
  // both are set up.
  ASSERT_EQ(pipe(pids), 0);
  ASSERT_EQ(pipe(ready), 0);
  int status = in_child([&] {
    (void)become_process_group_leader();
    for (bool ignores_term : {false, true}) {
      pid_t grandchild = fork();
      if (grandchild == 0) {
        // SIGTERM is ignored before the ready byte is written, so the group signal can only arrive
        // once the ignore is in place.
        if (ignores_term) std::signal(SIGTERM, SIG_IGN);
        (void)!write(ready[1], "r", 1);
        for (;;) pause();
      }
      (void)!write(pids[1], &grandchild, sizeof grandchild);
    }
    char byte[2];
    // Loops until both ready bytes arrive, counting a failed read (-1) as no progress, since a
    // read may return fewer bytes than asked.
    for (int got = 0; got < 2;) got += static_cast<int>(std::max<ssize_t>(0, read(ready[0], byte, 2 - got)));
    // A grace of 300 ms applies before the grandchild that ignores SIGTERM is killed; the real
    // ::kill sends the signals.
    exit_process_group(ExitSettings{std::chrono::milliseconds(300), ::kill});
  });
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  for (int i = 0; i < 2; ++i) {
    pid_t grandchild = 0;
    ASSERT_EQ(read(pids[0], &grandchild, sizeof grandchild), static_cast<ssize_t>(sizeof grandchild));
    bool gone = false;
    // Polls at most 200 times, 10 ms apart (about two seconds), since an orphaned grandchild may
    // take a while to end or stay a zombie.
    for (int attempt = 0; attempt < 200 && !gone; ++attempt) {
      gone = has_ended(grandchild);
      if (!gone) usleep(10'000);
    }
    EXPECT_TRUE(gone) << (i == 0 ? "the child that ends on SIGTERM" : "the child that ignores SIGTERM");
    // A survivor is killed so that a failed run leaves no stray process behind.
    if (!gone) kill(grandchild, SIGKILL);
  }
  for (int fd : {pids[0], pids[1], ready[0], ready[1]}) close(fd);
}

TEST(ProcessGroup, AFailedSignalEndsWithStatusOneAndTheErrorName) {
  int err_pipe[2];
  ASSERT_EQ(pipe(err_pipe), 0);
  int status = in_child([&] {
    // Sends the child's stderr into the pipe so the message can be compared exactly.
    dup2(err_pipe[1], 2);
    // The injected kill fails every call with EPERM, so sending SIGTERM to the group fails.
    exit_process_group(ExitSettings{std::chrono::milliseconds(300), +[](pid_t, int) {
                                       errno = EPERM;
                                       return -1;
                                     }});
  });
  // Closing this end means the read sees end of file once the exited child's copy is gone too.
  close(err_pipe[1]);
  char buffer[256] = {};
  // One byte is held back so the buffer stays zero-terminated; a negative result becomes an empty
  // string below.
  ssize_t got = read(err_pipe[0], buffer, sizeof buffer - 1);
  close(err_pipe[0]);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
  EXPECT_EQ(std::string(buffer, got > 0 ? static_cast<size_t>(got) : 0),
            "Failed to send SIGTERM to all process in the group: EPERM\n");
}

TEST(RunEvents, OnlyExitActs) {
  testing::FakeAppHandle app;
  on_run_event(app, shell::RunEvent::Ready);  // would end this test process otherwise
  SUCCEED();
}

}  // namespace
}  // namespace velmora_studio_lib
