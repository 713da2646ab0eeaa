#pragma once
// The helpers of corvane::utils::methods, one concern per header.

#include "utils/methods/kernel_info.hpp"     // IWYU pragma: export
#include "utils/methods/ports.hpp"           // IWYU pragma: export
#include "utils/methods/service_records.hpp" // IWYU pragma: export
#include "utils/methods/service_start.hpp"   // IWYU pragma: export
#include "utils/methods/uv_run_command.hpp"  // IWYU pragma: export
