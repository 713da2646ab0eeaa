#pragma once
// The emitters through which the native side tells the web front end what it
// does. Only app events are kept as the latest event and go to analytics; log
// lines and zoom events are neither. An event the shell refuses is logged and
// dropped; the caller is not told.
//
// A failed start-up stays failed: once `backend:initialization-failed` is
// the latest event, only further failures follow it. A step or any other
// event after it is not kept, sent or tracked, and its emitter is told so
// that it can stop. The start-up screen shows the failure in place of its
// steps and a reloaded screen replays the latest event: a step after the
// failure would show a start-up going on that has ended, and hide why.

#include <string_view>

#include "shell/shell.hpp"

namespace velmora_studio_lib {

inline constexpr std::string_view kStepCompleteEvent = "backend:step-complete";
inline constexpr std::string_view kLogLineEvent = "backend:log-line";
inline constexpr std::string_view kInitializationFailedEvent = "backend:initialization-failed";

// Stores (event, payload) as the latest app event, sends it to every web view
// with the payload as a JSON string, then reports it to analytics; true.
// False, and nothing done, for an event that would follow a failure.
bool emit_app_event(shell::AppHandle& app, std::string_view event, std::string_view payload);

// As above, with `tracked` going to analytics in place of the payload: for
// a payload that names the user's files, which analytics is not told.
bool emit_app_event(shell::AppHandle& app, std::string_view event, std::string_view payload,
                    std::string_view tracked);

// Whether a failure of the start-up has been emitted.
bool startup_failed();

// `backend:log-line` with the text; not stored, not reported.
void emit_log_line(shell::AppHandle& app, std::string_view text);

}  // namespace velmora_studio_lib
