#pragma once
// The serving phase of a `start` run: the gRPC server and the HTTP server run
// together until the first of them fails.

#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace corvane::app {

inline constexpr std::string_view kServersFailed = "Failed to start Corvane servers: ";
inline constexpr std::string_view kBothServersEnded = "Both servers started successfully.";

// A server that serves until it stops (success) or fails (its error text).
using ServerRun = std::function<Result<void, std::string>()>;

// Runs both servers, each on a thread of its own. Returns the first error as
// soon as either fails, leaving the other to end with the process; returns
// success only after both have ended without an error.
Result<void, std::string> run_together(ServerRun grpc, ServerRun http);

// The end of `corvane start`: runs the two servers together, prints the
// outcome line on `err` ("Failed to start Corvane servers: <error>" or
// "Both servers started successfully.") and tells whether both ended well.
bool serve_with(ServerRun grpc, ServerRun http, std::ostream& err);

}  // namespace corvane::app
