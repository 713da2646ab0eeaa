/*
 * Stops one project's preview. It reads the project's service list, finds the first Preview
 * service, takes its process tree and passes it to process::stop_tree with callbacks that only
 * log, then clears the preview record. A missing preview or pid ends in success, and metadata read
 * and write failures become Status errors.
 */
#include "preview/preview_stop.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "metadata/records.hpp"
#include "services/service_records.hpp"
#include "process/process.hpp"
#include "util/stderr_line.hpp"
#include "util/text.hpp"

namespace corvane::preview {

using metadata::ServiceType;
using util::stderr_line;
using process::errno_text;
using process::Pid;

namespace {

// "{12, 13}": the set of pids in the usual debug notation.
std::string pid_set_text(std::vector<Pid> pids) {
  // `pids` is a copy taken by value, so sorting leaves the caller's list as it was; {13, 12}
  // prints as "{12, 13}".
  std::sort(pids.begin(), pids.end());
  std::string out = "{";
  for (size_t i = 0; i < pids.size(); ++i) {
    if (i > 0) out += ", ";
    out += std::to_string(pids[i]);
  }
  return out + "}";
}

}  // namespace

Result<void, Status> stop_project_preview(const std::string& project_id, std::chrono::milliseconds kill_pause) {
  stderr_line("Stopping preview for project: " + project_id);
  auto services = services::get_environment_services(project_id);
  if (!services.ok()) {
    return err(Status::internal("Failed to read metadata for project " + text::clip(project_id) + ": " +
                                services.error().to_string()));
  }
  // The read worked, but there is no environment or no service list for this project.
  if (!*services) return err(Status::not_found("Environment not found for project: " + text::clip(project_id)));
  const auto& list = **services;
  auto preview = std::find_if(list.begin(), list.end(),
                              [](const metadata::Service& s) { return s.service_type == ServiceType::Preview; });
  if (preview == list.end()) {
    stderr_line("No preview service found for project: " + project_id);
    return {};
  }
  // A preview record without a pid counts as not running.
  if (!preview->pid) {
    stderr_line("No preview running for project: " + project_id);
    return {};
  }
  const Pid root = *preview->pid;
  stderr_line("Terminating preview process with PID: " + std::to_string(root));
  // The tree is taken before any signal is sent, and this held tree is what both the next line
  // prints and stop_tree signals.
  const auto tree = process::hold_tree(root);
  stderr_line("Terminating process tree: " + pid_set_text(process::pids_of(tree)));
  // Signal failures are only logged: they do not fail the stop, and the success line and the
  // record clearing follow anyway.
  process::stop_tree(
      tree, kill_pause,
      {.term_failed =
           [](Pid pid, int error) {
             stderr_line("Failed to send SIGTERM to PID " + std::to_string(pid) + ": " + errno_text(error));
           },
       .kill_sent = [](Pid pid) { stderr_line("Sent SIGKILL to process " + std::to_string(pid)); },
       .kill_failed =
           [](Pid pid, int error) {
             stderr_line("Could not send SIGKILL to PID " + std::to_string(pid) + ": " + errno_text(error) +
                         " (process may have already exited)");
           }});
  stderr_line("Successfully terminated preview for project: " + project_id);
  // The record is cleared only after the signals. A failure here leaves the processes signalled
  // but the old pid recorded, and is reported as Internal.
  auto cleared = services::clear_preview_service(project_id);
  if (!cleared.ok()) {
    return err(Status::internal("Failed to clear preview record for project " + text::clip(project_id) + ": " +
                                cleared.error().to_string()));
  }
  return {};
}

}  // namespace corvane::preview
