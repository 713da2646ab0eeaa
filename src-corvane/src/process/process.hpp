#pragma once
// Child processes: the one place where the backend starts, reaps, waits for
// and signals processes.
//
// Every child started through `spawn` (or `output`) is entered into a
// process-wide registry and reaped by a small waiter thread of its own, so no
// child stays a zombie and the registry always knows whether each one still
// runs. A zombie counts as exited. Signals go only to processes that this
// backend owns: a child it started that still runs, or a descendant of such a
// child found in the process table while that child runs. A pid that has
// exited, or that was never ours, is never signalled (ESRCH), so a recorded
// pid that the system has since handed to an unrelated process is safe.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "util/result.hpp"

namespace corvane::process {

using Pid = uint32_t;

// An owned file descriptor, closed when the object goes away.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  explicit operator bool() const { return valid(); }
  // Gives the descriptor up without closing it.
  int release();
  // Closes the descriptor held, if any, and holds `fd` instead.
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

// Marks `fd` close-on-exec, for descriptors a library opens without the
// flag; false when the descriptor could not be changed.
bool set_close_on_exec(int fd);

// Marks every open descriptor above the standard streams close-on-exec, for
// a library that opens descriptors it does not name (libcurl's multi handle
// makes its wake-up socket pair without the flag). Harmless for the others:
// a child's own descriptors are duplicated into place, which clears it.
void set_close_on_exec_above_stdio();

// What a standard stream of the child is connected to.
enum class Stdio {
  Inherit,  // the backend's own stream
  Piped,    // a new pipe whose other end the caller receives in `Child`
  Null,     // /dev/null
};

// Everything needed to start one child. Built with the chained setters or
// by filling the fields; a Command is a plain value that can be copied and
// started more than once.
struct Command {
  std::string program;
  std::vector<std::string> args;  // without the program itself
  // Start from an empty environment instead of the backend's own.
  bool env_cleared = false;
  // Changes to the environment in the order they were made: a value sets
  // the variable, none removes it; a later change of a name wins.
  std::vector<std::pair<std::string, std::optional<std::string>>> env_changes;
  std::optional<std::string> cwd;
  Stdio stdin_mode = Stdio::Inherit;
  Stdio stdout_mode = Stdio::Inherit;
  Stdio stderr_mode = Stdio::Inherit;
  // Put the child into a new process group of which it is the leader.
  bool new_process_group = false;

  Command() = default;
  explicit Command(std::string program_path) : program(std::move(program_path)) {}

  Command& arg(std::string value);
  Command& add_args(const std::vector<std::string>& values);
  Command& env(std::string name, std::string value);
  Command& env_remove(std::string name);
  Command& env_clear();
  Command& current_dir(std::string dir);
  Command& set_stdin(Stdio mode);
  Command& set_stdout(Stdio mode);
  Command& set_stderr(Stdio mode);
  Command& process_group();

  // The net changes: name -> value, or none for a removed variable; the
  // last change of each name wins.
  std::map<std::string, std::optional<std::string>> env_overrides() const;
  // The complete environment the child starts with: the backend's own
  // (unless cleared) with the changes applied.
  std::map<std::string, std::string> child_environment() const;
  // A shell-like rendering for logs: `cd "<dir>" && `, `env -i ` or
  // `env -u NAME `, then NAME="value" for each set variable (sorted by name),
  // then the quoted program and arguments.
  std::string debug_text() const;
};

// A started child. Dropping it neither waits for nor stops the process; the
// registry goes on reaping it. The pipes exist for streams asked as Piped.
struct Child {
  Pid pid = 0;
  UniqueFd stdin_pipe;   // write end
  UniqueFd stdout_pipe;  // read end
  UniqueFd stderr_pipe;  // read end
};

// How a child ended: an exit code, or the signal that killed it.
struct ExitStatus {
  std::optional<int> code;
  std::optional<int> signal;

  bool success() const { return code.has_value() && *code == 0; }
  // "exit status: <code>" or "signal: <number> (<name>)".
  std::string to_string() const;
  bool operator==(const ExitStatus&) const = default;
};

// Starts the child and registers it. The child holds only its standard
// streams: every other descriptor of the backend is closed in it, whatever
// its close-on-exec flag. A program name without "/" is looked up
// in the PATH of the child's environment. On failure (program missing, not
// executable, bad working directory, no pipes, the backend stopping) the
// error is the operating system's error text, and nothing keeps running.
Result<Child, std::string> spawn(const Command& command);

struct Output {
  ExitStatus status;
  std::string stdout_bytes;
  std::string stderr_bytes;
};

// Runs the child to its end with stdout and stderr captured (whatever the
// command says for those two), reading both at once so neither pipe fills.
Result<Output, std::string> output(const Command& command);

struct ReadOptions {
  // Asked every `check_every` while the pipes are open; true stops reading.
  std::function<bool()> give_up;
  std::chrono::milliseconds check_every{100};
};
enum class PipesRead { Closed, GivenUp };
// Reads the child's stdout and stderr pipes into `into` until both are
// closed, or until `give_up` says so. Neither waits for the child nor stops
// it. Fails with the poll error's number.
Result<PipesRead, int> read_pipes(Child& child, Output& into, const ReadOptions& options = {});

// True while `pid` is a direct child this backend started that has not
// exited. A recorded pid may be a descendant (a service's server runs under
// its uv process): ask is_alive for those.
bool is_running(Pid pid);
// True while `pid` is a live process this backend owns: a running child, or a
// live descendant of one (the same test as signal(pid, 0)).
bool is_alive(Pid pid);
// The text of /proc/<pid>/stat, or of /proc/<pid>/task/<thread>/stat for one
// thread; none once the process (or thread) is gone, also when it ends
// between the open and the read (which a stream would throw on).
std::optional<std::string> proc_stat_text(Pid pid, std::optional<Pid> thread = std::nullopt);
// The exit of a child this backend started, once it has ended; none while
// it runs or for a pid that was never ours (or was forgotten long ago: the
// registry keeps a bounded number of ended children).
std::optional<ExitStatus> exit_status(Pid pid);
// Blocks until the child ends (or the timeout passes) and gives its exit.
// None on timeout or for a pid this backend did not start.
std::optional<ExitStatus> wait(Pid pid,
                               std::optional<std::chrono::milliseconds> timeout = std::nullopt);

// Sends `sig` to `pid` if this backend owns it (see the header comment);
// signal 0 probes ownership and life alone. The error is an errno value:
// ESRCH for a pid that is not (or no longer) ours, or the system's error.
Result<void, int> signal(Pid pid, int sig);

// The direct children of a process in the process table.
using ChildLister = std::function<std::vector<Pid>(Pid)>;
// Runs `ps -o pid= --ppid <pid>`: one id per line, blank and unparsable lines
// passed over. A `ps` that cannot run, or rejects the options, gives none.
std::vector<Pid> ps_children(Pid pid);
// Adds every descendant of `pid` (not `pid` itself) to `out`, depth first,
// and returns the newly found ones in visiting (pre-)order, so that the
// reverse of the list names every process before its ancestors. An id
// already in `out` is not visited again, so repeated listings terminate.
std::vector<Pid> collect_descendants(Pid pid, std::unordered_set<Pid>& out,
                                     const ChildLister& lister = ps_children);

// The children this backend started that still run.
std::vector<Pid> running_children();
// For the backend's last moments: from now on spawn refuses to start a child
// (ECANCELED), and a child whose start was already under way is killed as
// soon as it exists. Returns the children that run at this moment, so that
// none can escape the caller who stops them. There is no way back.
std::vector<Pid> stop_spawning();

// A decimal process id as ps and servers print it: surrounding white space
// and one leading "+" allowed; none for anything else or above 32 bits.
std::optional<Pid> parse_pid(std::string_view text);

// The symbolic name of an errno value ("ESRCH", "EPERM", ...), or
// "UnknownErrno" for a number without one.
std::string_view errno_name(int error);
// "<name>: <description>", e.g. "ESRCH: No such process".
std::string errno_text(int error);

// Reads `fd` to its end through an 8 KiB buffer and calls `on_line` with each
// line, without its "\n" (nor a "\r" before it); a last line without "\n"
// counts too. The bytes are passed as read: callers check UTF-8 themselves.
// Returns false when a read failed (the lines before it were delivered).
bool for_each_line(int fd, const std::function<void(std::string_view)>& on_line);

}  // namespace corvane::process
