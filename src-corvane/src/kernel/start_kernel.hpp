#pragma once
// Starting a kernel: the application's wheel run with its "kernel" command
// through uv in an environment, and the wait for the connection information
// that the kernel prints.

#include <chrono>
#include <string>

#include "kernel/kernel_info.hpp"
#include "util/result.hpp"
#include "process/tree_stop.hpp"

namespace corvane::kernel {

inline constexpr char KERNEL_WHEEL_NAME[] = "src_backend";
inline constexpr char KERNEL_COMMAND[] = "kernel";
inline constexpr char NO_KERNEL_WHEEL[] = "Could not find src_backend wheel file in resources";
inline constexpr char NO_KERNEL_INFO[] = "Did not receive kernel connection information.";

struct KernelStartOptions {
  // How long the kernel has to print its connection information.
  std::chrono::milliseconds answer_limit{10000};
  // Between SIGTERM and SIGKILL when a kernel that did not answer is stopped.
  std::chrono::milliseconds kill_pause = process::DEFAULT_KILL_PAUSE;
};

// Starts the kernel in `env_dir` and answers its connection information
// (key included) as soon as one of its output streams carries it. The kernel
// keeps running after a success; nothing records it. A kernel that does not
// answer within the limit is stopped with its process tree (in the
// background, so the call still ends at the limit) and the error is
// NO_KERNEL_INFO. Other errors: NO_KERNEL_WHEEL, or the system's text when
// the child cannot be started.
Result<KernelConnectionInformation, std::string> start_kernel(const std::string& env_dir,
                                                              const KernelStartOptions& options = {});

}  // namespace corvane::kernel
