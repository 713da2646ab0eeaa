// Telling a recorded pid that still names a backend from one the system has
// since given to another program, or that names no live process.
#include "util/running_backend.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "common/hostile_files.hpp"
#include "common/temp_dir.hpp"

namespace corvane::util {
namespace {

namespace fs = std::filesystem;

// Runs /bin/sleep copied to <dir>/<file name>, started with `argv0`.
pid_t start_sleep(const fs::path& dir, const std::string& file_name, const std::string& argv0) {
  const fs::path program = dir / file_name;
  if (!fs::exists(program)) fs::copy_file("/bin/sleep", program);
  const pid_t child = ::fork();
  if (child == 0) {
    ::execl(program.c_str(), argv0.c_str(), "60", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  return child;
}

void end(pid_t child) {
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
}

TEST(RunningBackend, OnlyALiveBackendProgramCounts) {
  corvane::testing::TempDir dir;
  const struct {
    const char* name;
    const char* file_name;
    const char* argv0;
    std::optional<std::string> program;
  } cases[] = {
      {"the standalone backend", "corvane", "/opt/velmora/corvane", "corvane"},
      {"the desktop app", "velmora-studio", "velmora-studio", "velmora-studio"},
      {"a launcher's first argument", "corvane", "backend", "corvane"},
      {"started under the name", "sleep", "corvane", "corvane"},
      {"another program", "sleep", "sleep", std::nullopt},
      {"a name that only begins so", "corvane-old", "corvane-old", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const pid_t child = start_sleep(dir.path(), c.file_name, c.argv0);
    ASSERT_GT(child, 0);
    // Until its exec the child is a copy of this test program.
    const fs::path exe = "/proc/" + std::to_string(child) + "/exe";
    std::error_code ec;
    for (int i = 0; i < 400 && fs::read_symlink(exe, ec) != dir.path() / c.file_name; ++i) ::usleep(5000);
    ASSERT_EQ(fs::read_symlink(exe, ec), dir.path() / c.file_name);
    EXPECT_EQ(running_backend_program(static_cast<uint32_t>(child)), c.program);
    end(child);
  }
}

// The system hands out the ids of threads from the same numbers as those of
// processes: a recorded backend's pid may now be a thread of another
// program, or of a backend elsewhere (of this very start too), whose
// command line its /proc entry shows. A thread is no recorded process.
TEST(RunningBackend, AThreadIsNoBackend) {
  const pid_t child = ::fork();
  if (child == 0) {
    ::execl("/usr/bin/python3", "corvane", "-c",
            "import threading, time\n"
            "threading.Thread(target=time.sleep, args=(60,), daemon=True).start()\n"
            "time.sleep(60)\n",
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ASSERT_GT(child, 0);
  const fs::path tasks = "/proc/" + std::to_string(child) + "/task";
  std::optional<pid_t> thread;
  for (int i = 0; i < 400 && !thread; ++i) {
    std::error_code ec;
    for (const auto& task : fs::directory_iterator(tasks, ec)) {
      const pid_t id = std::stoi(task.path().filename().string());
      if (id != child) thread = id;
    }
    if (!thread) ::usleep(5000);
  }
  ASSERT_TRUE(thread) << "the program started no thread";
  EXPECT_EQ(running_backend_program(static_cast<uint32_t>(child)), "corvane");
  EXPECT_EQ(running_backend_program(static_cast<uint32_t>(*thread)), std::nullopt);
  end(child);
}

TEST(RunningBackend, NoLiveProcessIsNoBackend) {
  corvane::testing::TempDir dir;
  // A backend that ended and was not collected yet.
  const pid_t zombie = start_sleep(dir.path(), "corvane", "corvane");
  ASSERT_GT(zombie, 0);
  ::usleep(50000);
  ::kill(zombie, SIGKILL);
  siginfo_t info{};
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(zombie), &info, WEXITED | WNOWAIT), 0);
  EXPECT_EQ(running_backend_program(static_cast<uint32_t>(zombie)), std::nullopt);
  ::waitpid(zombie, nullptr, 0);

  EXPECT_EQ(running_backend_program(static_cast<uint32_t>(corvane::testing::pid_of_ended_process())), std::nullopt);
  EXPECT_EQ(running_backend_program(0), std::nullopt);
  // This test program runs, but hosts no backend by its name.
  EXPECT_EQ(running_backend_program(static_cast<uint32_t>(::getpid())), std::nullopt);
}

}  // namespace
}  // namespace corvane::util
