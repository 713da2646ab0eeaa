/*
 * Turns the program's arguments into one of three outcomes: start the window, check the
 * installation, or end at once with a status and texts. Words that are not options are skipped
 * here, so links reach the application untouched. Options are read left to right and the first
 * deciding one wins: "--bogus --help" ends with a usage error, "--help --bogus" with the help.
 */
#include "app/command_line.hpp"

namespace velmora_studio_lib {
namespace {

// The exit status of every refused command line.
constexpr int kUsageError = 2;

// "-" alone and words without a leading dash are arguments, not options.
bool is_option(std::string_view arg) { return arg.size() > 1 && arg.front() == '-'; }

// The message goes to stderr, followed by a blank line and the whole help, and nothing to stdout.
EndNow usage_error(std::string message, bool accepts_automation) {
  return {kUsageError, "", "velmora-studio: " + std::move(message) + "\n\n" + usage_text(accepts_automation)};
}

}  // namespace

std::string usage_text(bool accepts_automation) {
  std::string text =
      "Usage: velmora-studio [OPTION]... [LINK]...\n"
      "Opens the Velmora Studio window. A velmora-studio:// link goes to the\n"
      "application, or to the one already running, which opens it.\n"
      "\n"
      "Options:\n"
      "  -h, --help              print this help and exit\n"
      "      --version           print the version and exit\n"
      "      --check-installation\n"
      "                          name the companions this installation lacks and\n"
      "                          exit (status 1 when one is missing)\n";
  if (accepts_automation) text += "      --automation        let a WebDriver session drive the window\n";
  return text;
}

CommandLine parse_command_line(const std::vector<std::string>& args, bool accepts_automation,
                               std::string_view version) {
  Launch launch;
  bool check = false;
  for (const std::string& arg : args) {
    if (!is_option(arg)) continue;
    if (arg == "-h" || arg == "--help") return EndNow{0, usage_text(accepts_automation), ""};
    if (arg == "--version") return EndNow{0, "velmora-studio " + std::string(version) + "\n", ""};
    if (arg == "--check-installation") {
      check = true;
    } else if (arg == "--automation") {
      if (!accepts_automation) {
        return EndNow{kUsageError, "",
                      "--automation: this build cannot be driven by WebDriver (only the e2e test build can)\n"};
      }
      launch.automation = true;
    } else {
      return usage_error("unknown option '" + arg + "'", accepts_automation);
    }
  }
  // Checked only after the whole scan, so an unknown option later on still fails; with
  // "--check-installation --automation" the check wins and automation is dropped.
  if (check) return CheckInstallation{};
  return launch;
}

}  // namespace velmora_studio_lib
