#pragma once
// CreateKernel: starts a kernel in an environment and answers how to connect
// to it.

#include "corvane.pb.h"
#include "kernel/start_kernel.hpp"
#include "util/status.hpp"

namespace corvane::handlers::create_kernel {

// The kernel's connection information, key included. Every failure (no such
// environment, no wheel, no start, no answer in time) is status Internal
// "failed to create new kernel <name>"; the reason goes to standard error.
StatusOr<KernelConnectionInformation> create_kernel(const KernelConfig& request,
                                                    const kernel::KernelStartOptions& options = {});

}  // namespace corvane::handlers::create_kernel
