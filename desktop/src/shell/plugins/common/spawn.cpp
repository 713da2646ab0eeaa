#include "shell/plugins/common/spawn.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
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

corvane::Result<void, std::string> start_program(const std::vector<std::string>& argv) {
  auto pid = spawn(argv);
  if (!pid) return corvane::err(std::move(pid).error());
  std::thread([pid = *pid, program = argv.front()] { (void)wait_for(pid, program); }).detach();
  return {};
}

}  // namespace velmora_studio_lib::shell::plugins::common
