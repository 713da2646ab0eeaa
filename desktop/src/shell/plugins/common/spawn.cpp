#include "shell/plugins/common/spawn.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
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
  // Places held, by asker.
  std::size_t held[2] = {0, 0};
};

RunningPrograms::RunningPrograms(std::size_t limit) : state_(std::make_shared<State>(limit)) {}

RunningPrograms::Place::Place(std::shared_ptr<State> state, Asker asker) : state_(std::move(state)), asker_(asker) {}

RunningPrograms::Place::Place(Place&& other) noexcept : state_(std::move(other.state_)), asker_(other.asker_) {}

RunningPrograms::Place::~Place() {
  if (!state_) return;
  std::lock_guard lock(state_->mutex);
  --state_->held[static_cast<std::size_t>(asker_)];
}

corvane::Result<RunningPrograms::Place, std::string> RunningPrograms::take(Asker asker, const std::string& program) {
  // The place is taken before the start, so that calls at the same time
  // cannot pass the limit together.
  std::lock_guard lock(state_->mutex);
  std::size_t& held = state_->held[static_cast<std::size_t>(asker)];
  if (held >= state_->limit) {
    return corvane::err("too many programs opening at once: the " + std::to_string(state_->limit) + " " + program +
                        " started before are still running; try again once one has finished");
  }
  ++held;
  return Place(state_, asker);
}

corvane::Result<void, std::string> RunningPrograms::start(const std::vector<std::string>& argv, Asker asker,
                                                          OnEnd on_end) {
  if (argv.empty()) return corvane::err(std::string("no program to run"));
  auto place = take(asker, argv.front());
  if (!place) return corvane::err(std::move(place).error());
  return start(std::move(*place), argv, std::move(on_end));
}

corvane::Result<void, std::string> RunningPrograms::start(Place place, const std::vector<std::string>& argv,
                                                          OnEnd on_end) {
  auto pid = spawn(argv);
  if (!pid) return corvane::err(std::move(pid).error());
  // The waiter holds the place until the program has ended.
  auto held = std::make_shared<std::optional<Place>>(std::move(place));
  auto wait = [pid = *pid, program = argv.front(), held, on_end = std::move(on_end)] {
    const auto ended = wait_for(pid, program);
    held->reset();
    if (on_end) on_end(ended);
  };
  try {
    std::thread(wait).detach();
  } catch (const std::system_error&) {
    // No thread for the waiter: reap it here rather than leave a zombie
    // that holds its place for good.
    wait();
  }
  return {};
}

}  // namespace velmora_studio_lib::shell::plugins::common
