#pragma once
// Texts of the backend's start-up log lines that the desktop's step watcher
// recognises. The backend logs them and the watcher matches them, both from
// here, so that rewording one side cannot silently stop the other.

#include <string_view>

namespace corvane::util::startup_lines {

// Logged (and printed) when the gRPC server begins to start.
inline constexpr std::string_view GRPC_SERVER_STARTING = "Starting Corvane gRPC server...";
// Logged (and printed) before the gRPC server binds; a space and the
// address follow.
inline constexpr std::string_view GRPC_SERVER_BINDING = "Attempting to bind and serve on:";

}  // namespace corvane::util::startup_lines
