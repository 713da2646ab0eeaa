#include "shell/plugins/common/spawn.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

extern char** environ;

namespace velmora_studio_lib::shell::plugins::common {
namespace {

corvane::Result<pid_t, std::string> spawn(const std::vector<std::string>& argv) {
  if (argv.empty()) return corvane::err(std::string("no program to run"));
  std::vector<std::string> owned = argv;
  std::vector<char*> pointers;
  for (auto& arg : owned) pointers.push_back(arg.data());
  pointers.push_back(nullptr);
  pid_t pid = 0;
  const int failed = ::posix_spawnp(&pid, owned.front().c_str(), nullptr, nullptr, pointers.data(), environ);
  if (failed != 0) {
    return corvane::err("cannot start " + argv.front() + ": " + std::error_code(failed, std::generic_category()).message());
  }
  return pid;
}

corvane::Result<void, std::string> wait_for(pid_t pid, const std::string& program) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return corvane::err("cannot wait for " + program);
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  if (WIFEXITED(status)) return corvane::err(program + " exited with status " + std::to_string(WEXITSTATUS(status)));
  return corvane::err(program + " ended by signal " + std::to_string(WTERMSIG(status)));
}

}  // namespace

corvane::Result<void, std::string> run_program(const std::vector<std::string>& argv) {
  auto pid = spawn(argv);
  if (!pid) return corvane::err(std::move(pid).error());
  return wait_for(*pid, argv.front());
}

struct RunningPrograms::State {
  explicit State(std::size_t limit) : limit(limit) {}
  const std::size_t limit;
  std::mutex mutex;
  std::size_t running = 0;
};

RunningPrograms::RunningPrograms(std::size_t limit) : state_(std::make_shared<State>(limit)) {}

corvane::Result<void, std::string> RunningPrograms::start(const std::vector<std::string>& argv) {
  if (argv.empty()) return corvane::err(std::string("no program to run"));
  {
    // The place is taken before the start, so that calls at the same time
    // cannot pass the limit together.
    std::lock_guard lock(state_->mutex);
    if (state_->running >= state_->limit) {
      return corvane::err("too many programs opening at once: the " + std::to_string(state_->limit) + " " +
                          argv.front() + " started before are still running; try again once one has finished");
    }
    ++state_->running;
  }
  const auto release = [state = state_] {
    std::lock_guard lock(state->mutex);
    --state->running;
  };
  auto pid = spawn(argv);
  if (!pid) {
    release();
    return corvane::err(std::move(pid).error());
  }
  try {
    std::thread([pid = *pid, program = argv.front(), release] {
      (void)wait_for(pid, program);
      release();
    }).detach();
  } catch (const std::system_error&) {
    // No thread for the waiter: reap it here rather than leave a zombie
    // that holds its place for good.
    (void)wait_for(*pid, argv.front());
    release();
  }
  return {};
}

}  // namespace velmora_studio_lib::shell::plugins::common
