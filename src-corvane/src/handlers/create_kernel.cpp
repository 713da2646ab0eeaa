/*
 * Finds the named environment's directory, starts a kernel there with the given options, and
 * copies the kernel's ports, address, key, transport and signature scheme into the answer. Every
 * failure collapses into the one Internal status that failed() builds.
 */
#include "handlers/create_kernel.hpp"


#include "env/env_paths.hpp"
#include "util/global_state.hpp"
#include "util/stderr_line.hpp"
#include "util/stdout_line.hpp"
#include "util/text.hpp"

namespace corvane::handlers::create_kernel {

namespace {

// The name passes through text::clip before it enters the message.
Status failed(const std::string& name) { return Status::internal("failed to create new kernel " + text::clip(name)); }

}  // namespace

StatusOr<KernelConnectionInformation> create_kernel(const KernelConfig& request,
                                                    const kernel::KernelStartOptions& options) {
  const std::string& name = request.name();
  auto env_dir = env::get_env_path(name);
  // A lookup error and a lookup that finds no directory end the same way, and the double
  // dereference below relies on this check.
  if (!env_dir.ok() || !*env_dir) return err(failed(name));

  // The path only shows in the log line, as Some("...") or None; it does not reach start_kernel.
  const std::string shown_path = request.has_path() ? "Some(" + text::quote(request.path()) + ")" : "None";
  util::stdout_line("creating kernel in " + name + ":" + shown_path);

  auto started = kernel::start_kernel(**env_dir, options);
  if (!started.ok()) {
    // The specific reason reaches only standard error, while the caller sees the generic status.
    util::stderr_line("failed to create kernel: " + started.error());
    return err(failed(name));
  }
  const auto& info = *started;
  util::stderr_line("output => " + info.connection_text());
  KernelConnectionInformation answer;
  answer.set_shell_port(info.shell_port);
  answer.set_iopub_port(info.iopub_port);
  answer.set_stdin_port(info.stdin_port);
  answer.set_control_port(info.control_port);
  answer.set_hb_port(info.hb_port);
  answer.set_ip(info.ip);
  answer.set_key(info.key);
  answer.set_transport(info.transport);
  answer.set_signature_scheme(info.signature_scheme);
  return answer;
}

}  // namespace corvane::handlers::create_kernel
