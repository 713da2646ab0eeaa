#pragma once
// The emitters through which the native side tells the web front end what it
// does. Only app events are kept as the latest event and go to analytics; log
// lines and zoom events are neither. No emitter reports a failure to its
// caller: a refused event is logged and dropped.

#include <string_view>

#include "shell/shell.hpp"

namespace velmora_studio_lib {

inline constexpr std::string_view kStepCompleteEvent = "backend:step-complete";
inline constexpr std::string_view kLogLineEvent = "backend:log-line";

// Stores (event, payload) as the latest app event, sends it to every web view
// with the payload as a JSON string, then reports it to analytics.
void emit_app_event(shell::AppHandle& app, std::string_view event, std::string_view payload);

// `backend:log-line` with the text; not stored, not reported.
void emit_log_line(shell::AppHandle& app, std::string_view text);

}  // namespace velmora_studio_lib
