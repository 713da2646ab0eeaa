// ExecutePython: the containment check on the canonical script path, the
// captured output and exit code, and stopping the script when the caller
// goes away. The fake uv runs the script with the real interpreter.
#include "handlers/execute_python.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "support/sandbox.hpp"
#include "util/logging.hpp"

namespace corvane::handlers::execute_python {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using corvane::testing::eventually;
using corvane::testing::process_gone;
using corvane::testing::read_file;
using corvane::testing::Sandbox;
using corvane::testing::TempDir;
using corvane::testing::write_file;

class ExecutePython : public ::testing::Test {
 protected:
  void SetUp() override {
    sandbox.uv().set_rules(nlohmann::json::array(
        {{{"match", {"run", "--no-sync", "python"}}, {"exec", {"/usr/bin/python3", "{rest:python}"}}}}));
    project = sandbox.add_project("p1");
  }

  static ExecutePythonRequest request(const std::string& script, const std::string& request_id = "") {
    ExecutePythonRequest r;
    r.set_project_id("p1");
    r.set_script_path(script);
    if (!request_id.empty()) r.set_request_id(request_id);
    return r;
  }

  Sandbox sandbox;
  fs::path project;
};

TEST_F(ExecutePython, AnswersTheScriptsOutputAndExitCode) {
  struct Case {
    const char* name;
    std::string script;
    std::string out;
    std::string err;
    int exit_code;
  };
  const Case cases[] = {
      {"prints and succeeds", "print('hello')\n", "hello\n", "", 0},
      {"fails with 3", "import sys\nprint('partial')\nsys.stderr.write('bad thing\\n')\nsys.exit(3)\n",
       "partial\n", "bad thing\n", 3},
      {"killed by a signal", "import os, sys\nprint('before', flush=True)\nos.kill(os.getpid(), 9)\n", "before\n",
       "", -1},
      {"bytes that are not UTF-8", "import sys\nsys.stdout.buffer.write(b'a\\xffb')\n", "a\xEF\xBF\xBD" "b", "",
       0},
      {"runs in the environment directory", "import os\nprint(os.getcwd())\n", "", "", 0},
      {"fills one pipe while the other waits",
       "import sys\nsys.stderr.write('e' * 300000)\nsys.stdout.write('o' * 300000)\n", std::string(300000, 'o'),
       std::string(300000, 'e'), 0},
  };
  for (const auto& c : cases) {
    const auto script = sandbox.app_data() / "uploads" / "p1" / "job.py";
    write_file(script, c.script);
    auto answer = execute_python(request(script.string()));
    ASSERT_TRUE(answer.ok()) << c.name << ": " << answer.error().to_string();
    const std::string expected_out =
        std::string(c.name) == "runs in the environment directory" ? project.string() + "\n" : c.out;
    EXPECT_EQ(answer->stdout(), expected_out) << c.name;
    EXPECT_EQ(answer->stderr(), c.err) << c.name;
    EXPECT_EQ(answer->exit_code(), c.exit_code) << c.name;
    EXPECT_FALSE(answer->has_error()) << c.name;
  }
}

TEST_F(ExecutePython, TheChildRunsTheCanonicalPathThatWasChecked) {
  write_file(project / "job.py", "print(__file__)\n");
  fs::create_directory_symlink(project, sandbox.app_data() / "alias");
  const auto canonical = (project / "job.py").string();

  // Through a link inside the app data directory, and as a relative path
  // from the backend's working directory (the child's is the project's).
  const fs::path old_cwd = fs::current_path();
  fs::current_path(sandbox.app_data());
  auto relative = execute_python(request("alias/job.py"));
  fs::current_path(old_cwd);
  ASSERT_TRUE(relative.ok()) << relative.error().to_string();
  EXPECT_EQ(relative->stdout(), canonical + "\n");
  const auto argv = sandbox.uv().calls().back()["argv"].get<std::vector<std::string>>();
  EXPECT_EQ(std::vector<std::string>(argv.end() - 5, argv.end()),
            (std::vector<std::string>{"--directory", project.string(), "--no-sync", "python", canonical}));
}

TEST_F(ExecutePython, RefusesScriptsOutsideTheAppDataDirectoryAndOtherBadRequests) {
  TempDir outside;
  const fs::path elsewhere = fs::canonical(outside.path());
  write_file(elsewhere / "evil.py", "print('should not run')\n");
  fs::create_directory_symlink(elsewhere, project / "link_out");
  const fs::path sibling = sandbox.app_data().string() + "2";  // <app>2: same prefix, other directory
  write_file(sibling / "s.py", "print(1)\n");
  write_file(project / "ok.py", "print(1)\n");
  const std::string ca = sandbox.app_data().string();

  struct Case {
    const char* name;
    std::string project_id;
    std::string script;
    Status status;
  };
  const Case cases[] = {
      {"a link inside leading outside", "p1", (project / "link_out" / "evil.py").string(),
       Status::permission_denied("Script path must be within app data folder. Script: " +
                                 (elsewhere / "evil.py").string() + ", App data: " + ca)},
      {"a directory that only shares the name's prefix", "p1", (sibling / "s.py").string(),
       Status::permission_denied("Script path must be within app data folder. Script: " +
                                 (sibling / "s.py").string() + ", App data: " + ca)},
      {"dots that leave the directory", "p1", (project / ".." / ".." / ".." / "app2" / "s.py").string(),
       Status::permission_denied("Script path must be within app data folder. Script: " +
                                 (sibling / "s.py").string() + ", App data: " + ca)},
      {"no such environment", "nope", (project / "ok.py").string(),
       Status::not_found("Environment not found for project: nope")},
      {"no such script", "p1", (project / "missing.py").string(),
       Status::not_found("Python script not found: " + (project / "missing.py").string())},
  };
  for (const auto& c : cases) {
    auto r = request(c.script);
    r.set_project_id(c.project_id);
    auto answer = execute_python(r);
    ASSERT_FALSE(answer.ok()) << c.name;
    EXPECT_EQ(answer.error(), c.status) << c.name;
  }
  fs::remove_all(sibling);
  EXPECT_TRUE(sandbox.uv().calls().empty());

  fs::remove_all(project);
  auto no_dir = execute_python(request((sandbox.app_data() / "x.py").string()));
  ASSERT_FALSE(no_dir.ok());
  EXPECT_EQ(no_dir.error(), Status::not_found("Project path not found: " + project.string()));
}

TEST_F(ExecutePython, EveryLogRecordOfACallCarriesItsRequestId) {
  auto* logger = corvane::log::capture();
  ASSERT_NE(logger, nullptr);
  write_file(project / "ok.py", "print(1)\n");
  for (const std::string id : {"job-7", ""}) {
    logger->clear();
    auto answer = execute_python(request((project / "ok.py").string(), id));
    ASSERT_TRUE(answer.ok());
    auto missing = execute_python(request((project / "missing.py").string(), id));
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().message().find('['), std::string::npos) << "statuses carry no prefix";
    size_t own = 0;
    for (const auto& record : logger->records()) {
      if (record.target != LOG_TARGET) continue;
      ++own;
      if (id.empty()) {
        EXPECT_NE(record.message.front(), '[') << record.message;
      } else {
        EXPECT_EQ(record.message.rfind("[job-7] ", 0), 0u) << record.message;
      }
    }
    EXPECT_GE(own, 10u);
  }
  EXPECT_TRUE(logger->contains("uv process completed with exit_code: 0, stdout_len: 2 bytes, stderr_len: 0 bytes"));
}

TEST_F(ExecutePython, StopsTheScriptAndItsChildWhenTheCallerGoesAway) {
  write_file(project / "slow.py",
             "import os, subprocess, sys, time\n"
             "child = subprocess.Popen([sys.executable, '-c', 'import time; time.sleep(60)'])\n"
             "open('pids.tmp', 'w').write('%d %d' % (os.getpid(), child.pid))\n"
             "os.replace('pids.tmp', 'pids')\n"
             "time.sleep(60)\n");
  std::atomic<bool> caller_gone{false};
  std::thread caller([&] {
    if (eventually([&] { return fs::exists(project / "pids"); })) caller_gone = true;
  });
  const auto begin = std::chrono::steady_clock::now();
  auto answer = execute_python(request((project / "slow.py").string()),
                               {.call_ended = [&] { return caller_gone.load(); },
                                .check_every = 10ms,
                                .kill_pause = 100ms});
  caller.join();
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 30s);
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error().code(), StatusCode::Cancelled);
  uint32_t script_pid = 0;
  uint32_t child_pid = 0;
  std::istringstream(read_file(project / "pids")) >> script_pid >> child_pid;
  EXPECT_TRUE(eventually([&] { return process_gone(script_pid) && process_gone(child_pid); }));
  ::kill(static_cast<pid_t>(child_pid), SIGKILL);
}

}  // namespace
}  // namespace corvane::handlers::execute_python
