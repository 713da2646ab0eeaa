/*
 * Runs one Python script for a project through `uv run` and returns its output and exit code.
 * execute_python looks up the project's environment in the metadata, checks that the environment
 * directory and the script exist, and requires the script's canonical path to lie inside the
 * canonical app data path. It then builds the uv command around that canonical path, confirms the
 * path is unchanged, and hands the command to run_captured. run_captured spawns the child, drains
 * both pipes while polling the caller's `call_ended`, and waits for the child. Every failure is
 * logged with the request's id prefix before it is returned.
 */
#include "handlers/execute_python.hpp"

#include <cstring>
#include <filesystem>
#include <string>

#include "metadata/store.hpp"
#include "util/contained_path.hpp"
#include "util/global_state.hpp"
#include "util/logging.hpp"
#include "process/process.hpp"
#include "util/text.hpp"
#include "uv/uv_commands.hpp"

namespace corvane::handlers::execute_python {

namespace fs = std::filesystem;
namespace contained = util::contained_path;
using process::Command;
using process::Stdio;

namespace {

// `abandoned` is set when `call_ended` reported true before the pipes ran dry; `output.status` is
// then never filled and the caller must not read it.
struct Captured {
  process::Output output;
  bool abandoned = false;
};

// Runs the child to its end, reading both pipes while it runs; stops its
// tree early when the caller has gone away.
Result<Captured, std::string> run_captured(const Command& command, const ExecuteOptions& options) {
  auto started = process::spawn(command);
  if (!started.ok()) return err(std::move(started).error());
  process::Child child = std::move(started).value();
  // Used on a pipe read failure and on give-up: takes hold of the child's process tree by its pid,
  // then stops it with `kill_pause` between the signals.
  auto stop = [&] { process::stop_tree(process::hold_tree(child.pid), options.kill_pause); };
  Captured out;
  // Both pipes are read at once into `out.output`, and `call_ended` is asked every `check_every`,
  // so a cancelled call is noticed even while the script writes nothing.
  auto read = process::read_pipes(child, out.output,
                                         {.give_up = options.call_ended, .check_every = options.check_every});
  if (!read.ok()) {
    stop();
    // The read error is an errno value, turned into text here.
    return err(std::string(std::strerror(read.error())));
  }
  if (*read == process::PipesRead::GivenUp) {
    // Nobody will read the answer: stop the script with everything it
    // started, and do not wait for pipes that a stray process may hold.
    out.abandoned = true;
    stop();
    (void)process::wait(child.pid, options.kill_pause);
    return out;
  }
  // Reached only once both pipes ended; an empty result means the child could not be waited for.
  auto status = process::wait(child.pid);
  if (!status) return err(std::string("the script's process could not be waited for"));
  out.output.status = *status;
  return out;
}

}  // namespace

StatusOr<ExecutePythonResponse> execute_python(const ExecutePythonRequest& request, const ExecuteOptions& options) {
  const std::string& id = request.project_id();
  const std::string& script = request.script_path();
  // `x` is "[<request id>] " when the request carries a non-empty id, else empty, and it starts
  // every log line of this call.
  const std::string x = request.has_request_id() && !request.request_id().empty()
                            ? "[" + request.request_id() + "] "
                            : std::string();
  // Every error status passes through here, so each failure is logged once with the prefix before
  // it is returned.
  auto fail = [&](Status status) -> StatusOr<ExecutePythonResponse> {
    CORVANE_ERROR(LOG_TARGET, x, status.message());
    return err(std::move(status));
  };

  CORVANE_INFO(LOG_TARGET, x, "Received ExecutePython request for project: ", id, ", script: ", script);
  CORVANE_INFO(LOG_TARGET, x, "Looking up environment for project: ", id);
  // The metadata is read afresh on each call, so an environment added since the last call is
  // found.
  auto data = metadata::read_env_data();
  if (!data.ok()) return fail(Status::internal("Failed to read metadata: " + data.error().to_string()));
  auto env = data->environments.find(id);
  if (env == data->environments.end()) return fail(Status::not_found("Environment not found for project: " + text::clip(id)));
  const std::string env_dir = env->second.path;
  CORVANE_INFO(LOG_TARGET, x, "Environment lookup completed, env_path: ", env_dir);

  // With an error_code, fs::exists does not throw; a path that cannot be examined counts as
  // missing and gives NotFound.
  std::error_code ec;
  CORVANE_DEBUG(LOG_TARGET, x, "Verifying project path exists");
  if (!fs::exists(env_dir, ec)) return fail(Status::not_found("Project path not found: " + text::clip(env_dir)));
  CORVANE_DEBUG(LOG_TARGET, x, "Verifying script path exists");
  // A relative script path is resolved against this process's working directory, not the
  // environment's.
  if (!fs::exists(script, ec)) return fail(Status::not_found("Python script not found: " + text::clip(script)));
  CORVANE_INFO(LOG_TARGET, x, "Path verification completed");

  CORVANE_DEBUG(LOG_TARGET, x, "Performing security check on script path");
  const std::string app_data = util::global_state::get_app_data_path();
  // Both sides are made canonical so that `..` parts or links in either path cannot decide the
  // containment check; for example "<app data>/../x.py" resolves outside and is refused.
  auto cs = contained::canonical(script);
  if (!cs.ok()) return fail(Status::invalid_argument("Failed to resolve script path: " + cs.error()));
  auto ca = contained::canonical(app_data);
  if (!ca.ok()) return fail(Status::internal("Failed to resolve app data path: " + ca.error()));
  if (!contained::is_within(*cs, *ca)) {
    return fail(Status::permission_denied("Script path must be within app data folder. Script: " + text::clip(*cs) +
                                          ", App data: " + text::clip(*ca)));
  }
  CORVANE_INFO(LOG_TARGET, x, "Security check passed");

  // The child runs the canonical path that was checked, not the text of the
  // request: a relative text would be read from another directory (the
  // child's working directory is the environment's), and a link on the way
  // could be pointed elsewhere once the check has passed.
  CORVANE_INFO(LOG_TARGET, x, "Building uv command");
  // The base command supplies uv's program and its leading arguments; they are copied first so
  // that the script's arguments follow them.
  const Command base = uv::uv_run_command();
  Command command(base.program);
  // --no-sync makes uv run the environment as it stands instead of syncing it first.
  command.add_args(base.args).add_args({"--directory", env_dir, "--no-sync", "python", *cs});
  // Only stdout and stderr are piped, since run_captured reads exactly those two; stdin is this
  // process's own.
  command.current_dir(env_dir).set_stdin(Stdio::Inherit).set_stdout(Stdio::Piped).set_stderr(Stdio::Piped);

  CORVANE_INFO(LOG_TARGET, x, "Spawning uv process...");
  CORVANE_DEBUG(LOG_TARGET, x, "Command: ", command.debug_text());
  // Checked again just before the spawn, to narrow the gap between the containment check and the
  // child opening the script.
  if (auto unchanged = contained::confirm_unchanged(*cs); !unchanged.ok()) {
    return fail(Status::permission_denied("Script path changed after the security check: " + text::clip(*cs) + " (" +
                                          text::clip(unchanged.error()) + ")"));
  }
  auto run = run_captured(command, options);
  if (!run.ok()) {
    return fail(Status::internal("Failed to execute Python script for project " + text::clip(id) + ": " + run.error()));
  }
  // A call that ended early returns Cancelled and none of the output gathered so far.
  if (run->abandoned) {
    return fail(Status(StatusCode::Cancelled,
                       "ExecutePython call ended before the script finished for project " + text::clip(id)));
  }

  ExecutePythonResponse response;
  // The bytes are decoded lossily so that the response's string fields always hold valid UTF-8,
  // even when the script writes raw bytes.
  response.set_stdout(text::from_utf8_lossy(run->output.stdout_bytes));
  response.set_stderr(text::from_utf8_lossy(run->output.stderr_bytes));
  // No exit code (the child ended by a signal) is answered as -1.
  response.set_exit_code(run->output.status.code.value_or(-1));
  CORVANE_INFO(LOG_TARGET, x, "uv process completed with exit_code: ", response.exit_code(),
               ", stdout_len: ", response.stdout().size(), " bytes, stderr_len: ", response.stderr().size(),
               " bytes");
  return response;
}

}  // namespace corvane::handlers::execute_python
