#include "kernel/start_kernel.hpp"

#include <filesystem>
#include <memory>
#include <system_error>
#include <thread>

#include "util/global_state.hpp"
#include "util/logging.hpp"
#include "uv/uv_run_command.hpp"
#include "services/service_start.hpp"
#include "process/process.hpp"
#include "util/text.hpp"

namespace corvane::kernel {

namespace {

constexpr char kTarget[] = "corvane::utils::methods";

// Stops a kernel that never answered, off the caller's thread.
void stop_in_background(process::Pid pid, std::chrono::milliseconds kill_pause) {
  auto stop = [pid, kill_pause] { process::stop_tree(process::hold_tree(pid), kill_pause); };
  try {
    std::thread(stop).detach();
  } catch (const std::system_error&) {
    stop();
  }
}

}  // namespace

Result<KernelConnectionInformation, std::string> start_kernel(const std::string& env_dir,
                                                              const KernelStartOptions& options) {
  const auto wheel_dir = std::filesystem::path(util::global_state::get_resources_path()) / "resources";
  const auto wheel = services::find_wheel(wheel_dir, KERNEL_WHEEL_NAME);
  if (!wheel) return err(std::string(NO_KERNEL_WHEEL));
  const std::string wheel_path = wheel->string();
  CORVANE_INFO(kTarget, "Running ", text::quote(KERNEL_COMMAND), " in ", text::quote(env_dir), " with ",
               text::quote(wheel_path));

  process::Command command = uv::build_uv_run_command();
  command.add_args({"--directory", env_dir, "--with", wheel_path, KERNEL_COMMAND})
      .env("UV_EXECUTABLE", util::global_state::get_uv_path())
      .set_stdin(process::Stdio::Inherit)
      .set_stdout(process::Stdio::Piped)
      .set_stderr(process::Stdio::Piped);
  auto spawned = process::spawn(command);
  if (!spawned.ok()) return err(std::move(spawned).error());
  process::Child child = std::move(spawned).value();

  auto slot = std::make_shared<KernelInfoSlot>();
  try {
    std::thread(read_kernel_info_stdout, std::move(child.stdout_pipe), slot).detach();
    std::thread(read_kernel_info_stderr, std::move(child.stderr_pipe), slot).detach();
  } catch (const std::system_error& e) {
    // Without its readers nobody could hear the kernel, nor drain its pipes.
    stop_in_background(child.pid, options.kill_pause);
    return err(std::string("Failed to start the kernel's output readers: ") + e.what());
  }

  CORVANE_DEBUG(kTarget, "waiting for kernel info");
  auto info = slot->wait_for(options.answer_limit);
  if (!info) {
    CORVANE_ERROR(kTarget, NO_KERNEL_INFO);
    stop_in_background(child.pid, options.kill_pause);
    return err(std::string(NO_KERNEL_INFO));
  }
  CORVANE_INFO(kTarget, "Received kernel connection information: ", info->connection_text());
  return *info;
}

}  // namespace corvane::kernel
