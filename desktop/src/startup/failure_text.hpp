#pragma once
// How a failed backend call reads on the start-up screen: the backend's own
// sentence in front, and the whole message (with the output of the program
// that failed) kept as details, after a blank line, for the screen to show
// behind a disclosure.

#include <string>
#include <string_view>

#include "backend_client/corvane_client.hpp"

namespace velmora_studio_lib::startup {

// Separates the shown text from its details in an error event's payload.
inline constexpr std::string_view kDetailsSeparator = "\n\n";

// The backend's sentence: for a failed call the status message up to the
// captured output of the program it ran (". stdout: ...") or its first line
// break; any other failure's text as it is.
std::string failure_summary(const corvane_client::ClientError& error);

// "<lead>: <summary>", then the separator and the failure's whole message
// (a status's message as it is, not its debug form) when that says more
// than the summary.
std::string failure_payload(std::string_view lead, const corvane_client::ClientError& error);

}  // namespace velmora_studio_lib::startup
