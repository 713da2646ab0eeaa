#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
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
  EXPECT_EQ(format_uuid_v4(ones), "ffffffff-ffff-4fff-bfff-ffffffffffff");
}

TEST(SessionId, TheFirstOneStays) {
  ASSERT_TRUE(init_session_id().ok());
  const std::string first = session_id();
  EXPECT_EQ(first.size(), 36u);
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(init_session_id().ok());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Failed to set session ID, continuing without it\n");
  EXPECT_EQ(session_id(), first);
}

TEST(AppBuilder, RegistersThePluginsInOrderAndTheHandlers) {
  shell::Builder builder = app_builder();
  std::vector<std::string> names;
  for (const auto& plugin : builder.plugins()) names.emplace_back(plugin->name());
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
    EXPECT_EQ(plugin->handle(shell::PluginCall{c.command, invoke.invoke, {}}), c.has_it) << key;
    if (!c.has_it) continue;
    auto answer = invoke.responder->wait(std::chrono::milliseconds(100));
    ASSERT_TRUE(answer.has_value()) << key;
    EXPECT_EQ(answer->rejected, c.rejection.has_value()) << key;
    EXPECT_EQ(answer->value, c.rejection ? shell::Json(*c.rejection) : shell::Json(nullptr)) << key;
  }
}

TEST(ContextThread, RunsWithAnEightMebibyteStack) {
  size_t stack = 0;
  ASSERT_TRUE(run_with_stack(
      kContextThreadStack,
      [](void* out) {
        pthread_attr_t attributes;
        pthread_getattr_np(pthread_self(), &attributes);
        pthread_attr_getstacksize(&attributes, static_cast<size_t*>(out));
        pthread_attr_destroy(&attributes);
      },
      &stack));
  EXPECT_GE(stack, 8u * 1024 * 1024);

  auto context = build_context_on_thread(shell::frontend_asset_table());
  ASSERT_TRUE(context.ok()) << context.error();
  EXPECT_EQ(context->config.identifier, "com.velmora.studio");
}

TEST(SecondInstance, OnlyLogsTheArguments) {
  auto* log = corvane::log::capture();
  testing::FakeAppHandle app;
  on_second_instance(app, {"velmora-studio", "velmora-studio://open?x=\"1\""}, "/tmp");
  EXPECT_TRUE(log->contains(
      R"(Prevented new instance with args: ["velmora-studio", "velmora-studio://open?x=\"1\""])"));
  EXPECT_TRUE(app.emitted().empty());
}

TEST(ErrnoName, SymbolicNames) {
  EXPECT_EQ(errno_name(EPERM), "EPERM");
  EXPECT_EQ(errno_name(ESRCH), "ESRCH");
  EXPECT_EQ(errno_name(EINVAL), "EINVAL");
  EXPECT_EQ(errno_name(9999), "UnknownErrno");
}

// Runs `body` in a child process and returns its wait status.
int in_child(const std::function<void()>& body) {
  pid_t child = fork();
  if (child == 0) {
    body();
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return status;
}

TEST(ProcessGroup, TheApplicationLeadsAGroupOfItsOwn) {
  // A child of this test starts in the test's group, as the application
  // does when a script starts it.
  int status = in_child([] {
    if (getpgrp() == getpid()) _exit(2);
    if (!become_process_group_leader().ok() || getpgrp() != getpid()) _exit(3);
    if (!become_process_group_leader().ok()) _exit(4);  // already leading: nothing to do
  });
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(ProcessGroup, ExitSignalsTheWholeGroupAndNothingOutsideIt) {
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  int status = in_child([&] {
    (void)become_process_group_leader();
    pid_t grandchild = fork();
    if (grandchild == 0) {
      pause();
      _exit(0);
    }
    (void)!write(pipe_fds[1], &grandchild, sizeof grandchild);
    exit_process_group(::kill);
    pause();  // the signal ends this process
  });
  pid_t grandchild = 0;
  ASSERT_EQ(read(pipe_fds[0], &grandchild, sizeof grandchild), static_cast<ssize_t>(sizeof grandchild));
  close(pipe_fds[0]);
  close(pipe_fds[1]);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
  // The grandchild got the same signal: it is gone, or a zombie until
  // whoever inherited it reaps it.
  auto ended = [&] {
    if (kill(grandchild, 0) != 0) return true;
    const std::string text = corvane::process::proc_stat_text(grandchild).value_or("");
    auto close_paren = text.rfind(')');
    return close_paren != std::string::npos && close_paren + 2 < text.size() && text[close_paren + 2] == 'Z';
  };
  bool gone = false;
  for (int i = 0; i < 200 && !gone; ++i) {
    gone = ended();
    if (!gone) usleep(10'000);
  }
  EXPECT_TRUE(gone);
}

TEST(ProcessGroup, AFailedSignalEndsWithStatusOneAndTheErrorName) {
  int err_pipe[2];
  ASSERT_EQ(pipe(err_pipe), 0);
  int status = in_child([&] {
    dup2(err_pipe[1], 2);
    exit_process_group([](pid_t, int) {
      errno = EPERM;
      return -1;
    });
    _exit(0);
  });
  close(err_pipe[1]);
  char buffer[256] = {};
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
