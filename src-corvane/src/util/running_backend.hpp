#pragma once
// Whether a process id recorded in the app data still names a backend at
// work there. A recorded pid outlives its process: the system hands it to
// the next process that starts, so a live pid alone proves nothing. The
// process must be one of the user's own and run one of the two programs
// that host the backend, by its command line.

#include <cstdint>
#include <optional>
#include <string>

namespace corvane::util {

// The name of the program `pid` runs ("corvane", or the desktop app
// "velmora-studio" and its builds of that name) while it runs it as this
// user; none for no process, a zombie, a thread (of whatever program),
// another user's process or any other program.
std::optional<std::string> running_backend_program(uint32_t pid);

}  // namespace corvane::util
