#pragma once
// The desktop program's command line: a few options of its own, and
// otherwise arguments (deep links) that go to the application as they are,
// or, from a later launch, to the instance already running. Options are
// settled here, before anything of the application starts: help and
// version need no display, and an option this program does not know is
// never handed to the running instance.

#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace velmora_studio_lib {

// Start the application.
struct Launch {
  // A WebDriver session drives the window (`--automation`).
  bool automation = false;
};

// Name the companions this installation lacks, and end (`--check-installation`).
struct CheckInstallation {};

// End at once: with this status, after writing `out` to stdout and `err`
// to stderr.
struct EndNow {
  int status = 0;
  std::string out;
  std::string err;
};

using CommandLine = std::variant<Launch, CheckInstallation, EndNow>;

// `args` without the program's name. Only a build that accepts automation
// takes `--automation`; any other refuses it rather than ignore it.
CommandLine parse_command_line(const std::vector<std::string>& args, bool accepts_automation,
                               std::string_view version);

// The help text, ending in a line break.
std::string usage_text(bool accepts_automation);

}  // namespace velmora_studio_lib
