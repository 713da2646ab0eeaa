#pragma once
// Restarting into an installed release: the process image is replaced by the
// executable now at the application's path, with the arguments this process
// was started with, so the process id (and with it the process group the
// desktop application leads) stays the same.

#include <filesystem>
#include <string>
#include <vector>

#include "utils/result.hpp"

namespace velmora_studio_lib::shell::plugins::updater {

// This process's command line: the program name as it was given, then the
// arguments.
std::vector<std::string> command_line();

// The arguments after the program name that this process was started with.
std::vector<std::string> current_arguments();

// Executes `executable` with `arguments` (argv[1..]) in place of this process.
// Returns only when that fails, with the reason.
corvane::Result<void, std::string> restart_into(const std::filesystem::path& executable,
                                                const std::vector<std::string>& arguments);

}  // namespace velmora_studio_lib::shell::plugins::updater
