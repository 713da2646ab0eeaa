#pragma once
// Variables that the backend hands to the service processes it starts
// (version, session and device ids, the log collector's address and
// credentials). An application that hosts the backend in its own process
// supplies them here instead of changing its own environment: setenv while
// other threads run is not safe with glibc, and nothing else of the process
// needs them.

#include <map>
#include <optional>
#include <string>

namespace corvane::services {

// Replaces the supplied values as a whole.
void supply(std::map<std::string, std::string> values);

// The supplied value of `name`; else the backend's own environment's value
// when set and valid UTF-8; else none.
std::optional<std::string> value(const std::string& name);

}  // namespace corvane::services
