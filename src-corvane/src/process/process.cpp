#include "process/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cctype>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <system_error>
#include <unordered_map>

#include "util/text.hpp"

extern char** environ;

namespace corvane::process {
namespace {

std::string os_error_text(int error) { return std::system_category().message(error); }

// ---------------------------------------------------------------------------
// The registry of children this backend started.
//
// Reaping and signalling both happen under `mutex`, and a child is reaped
// only under it. While an entry reads as running, its pid therefore still
// belongs to our child (at worst a zombie not yet collected) and cannot have
// been reused, which is what makes signalling by pid safe.

struct Entry {
  uint64_t generation = 0;
  bool running = true;
  ExitStatus status;
};

// Ended children kept for exit_status/wait before the oldest is forgotten.
constexpr size_t kEndedEntriesKept = 1024;

struct Registry {
  std::mutex mutex;
  std::condition_variable changed;
  std::unordered_map<Pid, Entry> entries;
  std::deque<std::pair<Pid, uint64_t>> ended;
  uint64_t next_generation = 1;
  // Set once the backend stops its children for good.
  bool spawning_stopped = false;
};

// Leaked on purpose: detached waiter threads may use it during exit.
Registry& registry() {
  static auto* const instance = new Registry;
  return *instance;
}

ExitStatus decode_wait_status(int status) {
  ExitStatus out;
  if (WIFEXITED(status)) out.code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) out.signal = WTERMSIG(status);
  return out;
}

void mark_ended_locked(Registry& reg, Pid pid, Entry& entry, ExitStatus status) {
  entry.running = false;
  entry.status = status;
  reg.ended.emplace_back(pid, entry.generation);
  while (reg.ended.size() > kEndedEntriesKept) {
    auto [old_pid, old_generation] = reg.ended.front();
    reg.ended.pop_front();
    auto it = reg.entries.find(old_pid);
    if (it != reg.entries.end() && it->second.generation == old_generation && !it->second.running) {
      reg.entries.erase(it);
    }
  }
  reg.changed.notify_all();
}

// Collects the child if it has ended. Caller holds the registry mutex.
void reap_locked(Registry& reg, Pid pid, Entry& entry) {
  while (entry.running) {
    int status = 0;
    const pid_t r = ::waitpid(static_cast<pid_t>(pid), &status, WNOHANG);
    if (r == static_cast<pid_t>(pid)) {
      mark_ended_locked(reg, pid, entry, decode_wait_status(status));
    } else if (r == -1 && errno == EINTR) {
      continue;
    } else if (r == -1) {
      // Someone else collected it (or it was never a child): it is gone,
      // with an unknown status.
      mark_ended_locked(reg, pid, entry, ExitStatus{});
    }
    return;
  }
}

// The running entry of `pid`, reaped first so that a zombie reads as ended.
Entry* running_entry_locked(Registry& reg, Pid pid) {
  auto it = reg.entries.find(pid);
  if (it == reg.entries.end()) return nullptr;
  reap_locked(reg, pid, it->second);
  return it->second.running ? &it->second : nullptr;
}

struct WaiterArgs {
  Pid pid;
  uint64_t generation;
};

// Waits for the child to end without collecting it, then collects it under
// the registry mutex (see the registry's comment for why).
void* waiter_main(void* raw) {
  std::unique_ptr<WaiterArgs> args(static_cast<WaiterArgs*>(raw));
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(args->pid), &info, WEXITED | WNOWAIT) == -1 &&
         errno == EINTR) {
  }
  Registry& reg = registry();
  std::lock_guard lock(reg.mutex);
  auto it = reg.entries.find(args->pid);
  if (it != reg.entries.end() && it->second.generation == args->generation) {
    reap_locked(reg, args->pid, it->second);
  }
  return nullptr;
}

// Enters a new child. False when spawning has stopped meanwhile: the child
// has then been killed (and is still entered, so that it is collected).
bool register_child(Pid pid) {
  Registry& reg = registry();
  uint64_t generation = 0;
  bool accepted = true;
  {
    std::lock_guard lock(reg.mutex);
    generation = reg.next_generation++;
    reg.entries[pid] = Entry{generation, true, {}};
    if (reg.spawning_stopped) {
      ::kill(static_cast<pid_t>(pid), SIGKILL);
      accepted = false;
    }
  }
  // One small detached thread per child. Should it fail to start, the child
  // is still collected: every query reaps, and wait() polls.
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return accepted;
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_attr_setstacksize(&attr, 64 * 1024);
  auto* args = new WaiterArgs{pid, generation};
  pthread_t thread;
  if (pthread_create(&thread, &attr, waiter_main, args) != 0) delete args;
  pthread_attr_destroy(&attr);
  return accepted;
}

bool spawning_stopped() {
  Registry& reg = registry();
  std::lock_guard lock(reg.mutex);
  return reg.spawning_stopped;
}

// ---------------------------------------------------------------------------
// The process table (Linux: /proc).

struct ProcStat {
  char state = '?';
  Pid parent = 0;
};

std::optional<ProcStat> read_proc_stat(Pid pid) {
  const auto read = proc_stat_text(pid);
  if (!read) return std::nullopt;
  const std::string& text = *read;
  // "<pid> (<comm>) <state> <ppid> ...": the command name may hold spaces
  // and parentheses, so read after the last ")".
  const auto close = text.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream rest(text.substr(close + 1));
  ProcStat stat;
  long long parent = 0;
  if (!(rest >> stat.state >> parent) || parent < 0) return std::nullopt;
  stat.parent = static_cast<Pid>(parent);
  return stat;
}

// ---------------------------------------------------------------------------
// Spawning.

bool is_executable_file(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

Result<std::string, int> resolve_program(const Command& command,
                                          const std::map<std::string, std::string>& env) {
  if (command.program.empty()) return err(ENOENT);
  if (command.program.find('/') != std::string::npos) return command.program;
  auto it = env.find("PATH");
  const std::string search = it != env.end() ? it->second : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  while (start <= search.size()) {
    size_t end = search.find(':', start);
    if (end == std::string::npos) end = search.size();
    std::string dir = search.substr(start, end - start);
    if (dir.empty()) dir = ".";
    std::string candidate = dir + "/" + command.program;
    if (is_executable_file(candidate)) return candidate;
    start = end + 1;
  }
  return err(ENOENT);
}

// Pipe ends for one stream: the child's end and the one the caller keeps.
struct PipePair {
  UniqueFd child_end;
  UniqueFd parent_end;
};

Result<PipePair, int> make_pipe(bool child_reads) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return err(errno);
  UniqueFd read_end(fds[0]);
  UniqueFd write_end(fds[1]);
  if (child_reads) return PipePair{std::move(read_end), std::move(write_end)};
  return PipePair{std::move(write_end), std::move(read_end)};
}

class SpawnSetup {
 public:
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions_);
    posix_spawnattr_init(&attr_);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attr_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attr_;
};

// Connects one standard stream as asked; returns the caller's pipe end.
Result<UniqueFd, int> wire_stream(SpawnSetup& setup, Stdio mode, int target,
                                   std::vector<UniqueFd>& child_ends) {
  switch (mode) {
    case Stdio::Inherit:
      return UniqueFd();
    case Stdio::Null: {
      const int flags = target == STDIN_FILENO ? O_RDONLY : O_WRONLY;
      if (int e = posix_spawn_file_actions_addopen(&setup.actions_, target, "/dev/null", flags, 0)) {
        return err(e);
      }
      return UniqueFd();
    }
    case Stdio::Piped: {
      auto pipe = make_pipe(target == STDIN_FILENO);
      if (!pipe.ok()) return err(pipe.error());
      if (int e = posix_spawn_file_actions_adddup2(&setup.actions_, pipe->child_end.get(), target)) {
        return err(e);
      }
      child_ends.push_back(std::move(pipe->child_end));
      return std::move(pipe->parent_end);
    }
  }
  return UniqueFd();
}

Result<Child, int> spawn_child(const Command& command) {
  if (spawning_stopped()) return err(ECANCELED);
  const auto env = command.child_environment();
  auto program = resolve_program(command, env);
  if (!program.ok()) return err(program.error());

  SpawnSetup setup;
  std::vector<UniqueFd> child_ends;  // closed in the parent once the child has them
  Child child;
  auto in = wire_stream(setup, command.stdin_mode, STDIN_FILENO, child_ends);
  if (!in.ok()) return err(in.error());
  auto out = wire_stream(setup, command.stdout_mode, STDOUT_FILENO, child_ends);
  if (!out.ok()) return err(out.error());
  auto errs = wire_stream(setup, command.stderr_mode, STDERR_FILENO, child_ends);
  if (!errs.ok()) return err(errs.error());
  child.stdin_pipe = std::move(*in);
  child.stdout_pipe = std::move(*out);
  child.stderr_pipe = std::move(*errs);

  if (command.cwd) {
    if (int e = posix_spawn_file_actions_addchdir_np(&setup.actions_, command.cwd->c_str())) return err(e);
  }
  // The child gets its three standard streams and nothing else. A descriptor
  // some library opened without close-on-exec (a listening socket above all)
  // would otherwise live on in every service, preview and kernel, and a
  // survivor would keep the backend's port bound after it has ended.
  if (int e = posix_spawn_file_actions_addclosefrom_np(&setup.actions_, STDERR_FILENO + 1)) return err(e);

  // The child starts with no blocked signals and with the default action for
  // the signals a server commonly ignores (an ignored disposition would
  // otherwise survive exec: a child that ignores SIGPIPE or SIGTERM).
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  sigset_t empty;
  sigemptyset(&empty);
  posix_spawnattr_setsigmask(&setup.attr_, &empty);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int sig : {SIGPIPE, SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGCHLD, SIGUSR1, SIGUSR2, SIGALRM,
                  SIGTTIN, SIGTTOU, SIGTSTP}) {
    sigaddset(&defaults, sig);
  }
  posix_spawnattr_setsigdefault(&setup.attr_, &defaults);
  if (command.new_process_group) {
    flags |= POSIX_SPAWN_SETPGROUP;
    posix_spawnattr_setpgroup(&setup.attr_, 0);
  }
  posix_spawnattr_setflags(&setup.attr_, flags);

  std::vector<std::string> argv_text;
  argv_text.reserve(command.args.size() + 1);
  argv_text.push_back(command.program);
  argv_text.insert(argv_text.end(), command.args.begin(), command.args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::vector<std::string> env_text;
  env_text.reserve(env.size());
  for (const auto& [name, value] : env) env_text.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = 0;
  // glibc reports a failed exec (and a failed chdir) through the result.
  if (int e = posix_spawn(&pid, program->c_str(), &setup.actions_, &setup.attr_, argv.data(), envp.data())) {
    return err(e);
  }
  child.pid = static_cast<Pid>(pid);
  if (!register_child(child.pid)) return err(ECANCELED);
  return child;
}

void append_env_prefix(std::ostringstream& out, const Command& command,
                       const std::map<std::string, std::optional<std::string>>& overrides) {
  if (command.env_cleared) {
    out << "env -i ";
    return;
  }
  bool any_removed = false;
  for (const auto& [name, value] : overrides) {
    if (value) continue;
    if (!any_removed) out << "env ";
    any_removed = true;
    out << "-u " << name << ' ';
  }
}

}  // namespace

// ---------------------------------------------------------------------------

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) reset(other.release());
  return *this;
}

int UniqueFd::release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

bool set_close_on_exec(int fd) {
  const int flags = ::fcntl(fd, F_GETFD);
  return flags >= 0 && ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC) == 0;
}

void set_close_on_exec_above_stdio() {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    const std::string name = entry.path().filename().string();
    int fd = -1;
    const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), fd);
    if (error == std::errc{} && end == name.data() + name.size() && fd > 2) (void)set_close_on_exec(fd);
  }
}

Command& Command::arg(std::string value) {
  args.push_back(std::move(value));
  return *this;
}

Command& Command::add_args(const std::vector<std::string>& values) {
  args.insert(args.end(), values.begin(), values.end());
  return *this;
}

Command& Command::env(std::string name, std::string value) {
  env_changes.emplace_back(std::move(name), std::move(value));
  return *this;
}

Command& Command::env_remove(std::string name) {
  env_changes.emplace_back(std::move(name), std::nullopt);
  return *this;
}

Command& Command::env_clear() {
  env_cleared = true;
  env_changes.clear();
  return *this;
}

Command& Command::current_dir(std::string dir) {
  cwd = std::move(dir);
  return *this;
}

Command& Command::set_stdin(Stdio mode) {
  stdin_mode = mode;
  return *this;
}

Command& Command::set_stdout(Stdio mode) {
  stdout_mode = mode;
  return *this;
}

Command& Command::set_stderr(Stdio mode) {
  stderr_mode = mode;
  return *this;
}

Command& Command::process_group() {
  new_process_group = true;
  return *this;
}

std::map<std::string, std::optional<std::string>> Command::env_overrides() const {
  std::map<std::string, std::optional<std::string>> out;
  for (const auto& [name, value] : env_changes) out[name] = value;
  return out;
}

std::map<std::string, std::string> Command::child_environment() const {
  std::map<std::string, std::string> out;
  if (!env_cleared) {
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
      std::string_view text(*entry);
      const auto eq = text.find('=');
      if (eq == std::string_view::npos || eq == 0) continue;
      out.emplace(std::string(text.substr(0, eq)), std::string(text.substr(eq + 1)));
    }
  }
  for (const auto& [name, value] : env_changes) {
    if (value) {
      out[name] = *value;
    } else {
      out.erase(name);
    }
  }
  return out;
}

std::string Command::debug_text() const {
  std::ostringstream out;
  if (cwd) out << "cd " << text::quote(*cwd) << " && ";
  const auto overrides = env_overrides();
  append_env_prefix(out, *this, overrides);
  for (const auto& [name, value] : overrides) {
    if (value) out << name << '=' << text::quote(*value) << ' ';
  }
  out << text::quote(program);
  for (const auto& a : args) out << ' ' << text::quote(a);
  return out.str();
}

std::string ExitStatus::to_string() const {
  if (code) return "exit status: " + std::to_string(*code);
  if (signal) {
    const char* abbrev = sigabbrev_np(*signal);
    std::string out = "signal: " + std::to_string(*signal);
    if (abbrev != nullptr) out += std::string(" (SIG") + abbrev + ")";
    return out;
  }
  return "exit status: unknown";
}

Result<Child, std::string> spawn(const Command& command) {
  auto child = spawn_child(command);
  if (!child.ok()) return err(os_error_text(child.error()));
  return std::move(child).value();
}

Result<PipesRead, int> read_pipes(Child& child, Output& into, const ReadOptions& options) {
  pollfd fds[2] = {{child.stdout_pipe.get(), POLLIN, 0}, {child.stderr_pipe.get(), POLLIN, 0}};
  std::string* sinks[2] = {&into.stdout_bytes, &into.stderr_bytes};
  char buffer[8192];
  int open_streams = 2;
  const int timeout = options.give_up ? static_cast<int>(options.check_every.count()) : -1;
  while (open_streams > 0) {
    if (options.give_up && options.give_up()) return PipesRead::GivenUp;
    if (::poll(fds, 2, timeout) < 0) {
      if (errno == EINTR) continue;
      return err(errno);
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        fds[i].fd = -1;  // poll skips negative descriptors
        --open_streams;
      }
    }
  }
  return PipesRead::Closed;
}

Result<Output, std::string> output(const Command& command) {
  Command piped = command;
  piped.stdout_mode = Stdio::Piped;
  piped.stderr_mode = Stdio::Piped;
  auto started = spawn(piped);
  if (!started.ok()) return err(std::move(started).error());
  Child child = std::move(started).value();
  child.stdin_pipe.reset();

  Output result;
  (void)read_pipes(child, result);  // a failed poll leaves what was read; the exit status still counts
  auto status = wait(child.pid);
  result.status = status.value_or(ExitStatus{});
  return result;
}

std::optional<std::string> proc_stat_text(Pid pid, std::optional<Pid> thread) {
  std::string path = "/proc/" + std::to_string(pid);
  if (thread) path += "/task/" + std::to_string(*thread);
  const int fd = ::open((path + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buffer[512];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      text.append(buffer, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    ::close(fd);
    if (n < 0) return std::nullopt;  // ESRCH: it ended after the open
    return text;
  }
}

bool is_alive(Pid pid) { return signal(pid, 0).ok(); }

bool is_running(Pid pid) {
  Registry& reg = registry();
  std::lock_guard lock(reg.mutex);
  return running_entry_locked(reg, pid) != nullptr;
}

std::optional<ExitStatus> exit_status(Pid pid) {
  Registry& reg = registry();
  std::lock_guard lock(reg.mutex);
  auto it = reg.entries.find(pid);
  if (it == reg.entries.end()) return std::nullopt;
  reap_locked(reg, pid, it->second);
  if (it->second.running) return std::nullopt;
  return it->second.status;
}

std::optional<ExitStatus> wait(Pid pid, std::optional<std::chrono::milliseconds> timeout) {
  using Clock = std::chrono::steady_clock;
  // The waiter thread wakes us at once; the slice only bounds the wait when
  // that thread could not be started.
  constexpr auto kSlice = std::chrono::milliseconds(100);
  const bool bounded = timeout.has_value();
  const auto deadline = Clock::now() + timeout.value_or(std::chrono::milliseconds(0));
  Registry& reg = registry();
  std::unique_lock lock(reg.mutex);
  auto it = reg.entries.find(pid);
  if (it == reg.entries.end()) return std::nullopt;
  const uint64_t generation = it->second.generation;
  for (;;) {
    it = reg.entries.find(pid);
    if (it == reg.entries.end() || it->second.generation != generation) return std::nullopt;
    reap_locked(reg, pid, it->second);
    if (!it->second.running) return it->second.status;
    auto slice = kSlice;
    if (bounded) {
      const auto now = Clock::now();
      if (now >= deadline) return std::nullopt;
      slice = std::min(slice, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now) +
                                  std::chrono::milliseconds(1));
    }
    reg.changed.wait_for(lock, slice);
  }
}

Result<void, int> signal(Pid pid, int sig) {
  if (pid == 0 || pid > static_cast<Pid>(INT32_MAX)) return err(ESRCH);
  Registry& reg = registry();
  std::lock_guard lock(reg.mutex);
  auto deliver = [&]() -> Result<void, int> {
    if (::kill(static_cast<pid_t>(pid), sig) != 0) return err(errno);
    return {};
  };
  if (running_entry_locked(reg, pid) != nullptr) return deliver();

  // Not one of our children: it must be a live descendant of one that runs.
  // The walk goes up through the parents in the process table; a zombie
  // descendant has ended and is not signalled.
  auto stat = read_proc_stat(pid);
  if (!stat || stat->state == 'Z' || stat->state == 'X') return err(ESRCH);
  Pid ancestor = stat->parent;
  for (int depth = 0; depth < 4096 && ancestor > 1; ++depth) {
    if (running_entry_locked(reg, ancestor) != nullptr) return deliver();
    auto up = read_proc_stat(ancestor);
    if (!up) break;
    ancestor = up->parent;
  }
  return err(ESRCH);
}

std::optional<Pid> parse_pid(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
    if (value > UINT32_MAX) return std::nullopt;
  }
  return static_cast<Pid>(value);
}

std::vector<Pid> ps_children(Pid pid) {
  Command ps("ps");
  ps.add_args({"-o", "pid=", "--ppid", std::to_string(pid)}).set_stdin(Stdio::Null);
  auto result = output(ps);
  std::vector<Pid> out;
  if (!result.ok()) return out;
  std::istringstream lines(text::from_utf8_lossy(result->stdout_bytes));
  std::string line;
  while (std::getline(lines, line)) {
    if (auto child = parse_pid(line)) out.push_back(*child);
  }
  return out;
}

std::vector<Pid> collect_descendants(Pid pid, std::unordered_set<Pid>& out, const ChildLister& lister) {
  // Depth first with an explicit stack of listings, so a deep tree costs no
  // call stack: each child is entered into the set and walked at once,
  // before its next sibling.
  struct Frame {
    std::vector<Pid> children;
    size_t next = 0;
  };
  std::vector<Pid> found;
  std::vector<Frame> stack;
  stack.push_back(Frame{lister(pid)});
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next == top.children.size()) {
      stack.pop_back();
      continue;
    }
    const Pid child = top.children[top.next++];
    if (out.insert(child).second) {
      found.push_back(child);
      stack.push_back(Frame{lister(child)});
    }
  }
  return found;
}

std::vector<Pid> running_children() {
  Registry& reg = registry();
  std::lock_guard lock(reg.mutex);
  std::vector<Pid> out;
  for (auto& [pid, entry] : reg.entries) {
    reap_locked(reg, pid, entry);
    if (entry.running) out.push_back(pid);
  }
  return out;
}

std::vector<Pid> stop_spawning() {
  {
    Registry& reg = registry();
    std::lock_guard lock(reg.mutex);
    reg.spawning_stopped = true;
  }
  return running_children();
}

std::string_view errno_name(int error) {
  const char* name = strerrorname_np(error);
  return name != nullptr ? std::string_view(name) : std::string_view("UnknownErrno");
}

std::string errno_text(int error) {
  const char* description = strerrordesc_np(error);
  return std::string(errno_name(error)) + ": " +
         (description != nullptr ? std::string(description) : "Unknown errno");
}

bool for_each_line(int fd, const std::function<void(std::string_view)>& on_line) {
  char buffer[8192];
  std::string pending;
  auto deliver = [&](std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    on_line(line);
  };
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) break;
    std::string_view chunk(buffer, static_cast<size_t>(n));
    size_t newline;
    while ((newline = chunk.find('\n')) != std::string_view::npos) {
      if (pending.empty()) {
        deliver(chunk.substr(0, newline));
      } else {
        pending.append(chunk.substr(0, newline));
        deliver(pending);
        pending.clear();
      }
      chunk.remove_prefix(newline + 1);
    }
    pending.append(chunk);
  }
  if (!pending.empty()) deliver(pending);
  return true;
}

}  // namespace corvane::process
