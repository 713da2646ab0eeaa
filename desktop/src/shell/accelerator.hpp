#pragma once
// Menu accelerators as the application writes them ("CmdOrCtrl+=",
// "CmdOrCtrl+Minus", "Shift+Alt+F4") in the form GTK parses
// ("<Control>equal").

#include <string>
#include <string_view>

#include "util/result.hpp"

namespace velmora_studio_lib::shell {

// The error names the part that is not understood.
corvane::Result<std::string, std::string> to_gtk_accelerator(std::string_view accelerator);

}  // namespace velmora_studio_lib::shell
