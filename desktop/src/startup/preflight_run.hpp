#pragma once
// The system checks as one start-up step: each check announced and reported
// to the front end as start-up steps, the failures summed up, and, when any
// failed, a pause until the user acknowledges them in the front end. Failed
// checks never stop start-up.

#include <chrono>

#include "shell/shell.hpp"
#include "startup/installation.hpp"
#include "startup/system_checks.hpp"
#include "util/result.hpp"

namespace velmora_studio_lib::startup {

inline constexpr std::string_view kPreflightCompleteEvent = "preflight:complete";

struct PreflightSettings {
  CheckSettings checks;
  std::chrono::milliseconds acknowledgement_poll{100};
};

// Runs the seven checks in order and reports them. After failures it waits
// without a time limit for PREFLIGHT_ACKNOWLEDGED, unless the front end never
// signalled readiness (then nobody could acknowledge, and it goes on). The
// error ("Failed to resolve app data directory" / "... resource directory",
// or the start-up failed meanwhile: the checks end at the next one and
// report nothing more) means start-up cannot go on.
corvane::Result<void, std::string> run_preflight_checks(shell::AppHandle& app,
                                                        const startup::Installation& installation,
                                                        const PreflightSettings& settings = {});

}  // namespace velmora_studio_lib::startup
