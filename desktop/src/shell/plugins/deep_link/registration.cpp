#include "shell/plugins/deep_link/registration.hpp"

#include <cstdlib>
#include <string_view>
#include <system_error>

#include "fs/atomic_replace.hpp"
#include "fs/regular_file.hpp"
#include "shell/plugins/common/spawn.hpp"

namespace velmora_studio_lib::shell::plugins::deep_link {
namespace {

namespace fs = std::filesystem;

// One argument of an Exec key, written as desktop entries read it: quoted
// only when it holds a character the format reserves (a launcher that takes
// the first word as the program, as xdg-open does, reads a plain path
// whole), with the characters special inside quotes escaped by a
// backslash; then every backslash doubled and a line break or tab written
// as its escape, for the string escaping of the value; "%" doubled as the
// field-code escape.
std::string exec_argument(const std::string& arg) {
  constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
  const bool quoted = arg.empty() || arg.find_first_of(kReserved) != std::string::npos;
  std::string out = quoted ? "\"" : "";
  for (char c : arg) {
    switch (c) {
      case '\n': out += "\\n"; continue;
      case '\t': out += "\\t"; continue;
      case '\r': out += "\\r"; continue;
      case '%': out += "%%"; continue;
      case '\\': out += "\\\\\\\\"; continue;
      case '"':
      case '`':
      case '$': out += "\\\\"; break;
      default: break;
    }
    out += c;
  }
  return quoted ? out + "\"" : out;
}

}  // namespace

fs::path default_applications_dir() {
  if (const char* data = std::getenv("XDG_DATA_HOME"); data != nullptr && *data == '/') {
    return fs::path(data) / "applications";
  }
  const char* home = std::getenv("HOME");
  return fs::path(home != nullptr ? home : "") / ".local" / "share" / "applications";
}

std::string desktop_entry(const Registration& registration) {
  std::string mime_types;
  for (const auto& scheme : registration.schemes) mime_types += "x-scheme-handler/" + scheme + ";";
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=" + registration.name + "\n"
         "Exec=" + exec_argument(registration.executable.string()) + " %u\n"
         "Terminal=false\n"
         "NoDisplay=true\n"
         "MimeType=" + mime_types + "\n";
}

corvane::Result<bool, std::string> register_schemes(const Registration& registration) {
  const fs::path dir = registration.applications_dir.empty() ? default_applications_dir() : registration.applications_dir;
  const fs::path file = dir / registration.desktop_file;
  const std::string entry = desktop_entry(registration);
  // The folder is the user's: a named pipe or a link to a device at the
  // entry's name must neither hold this thread nor fill memory; a link the
  // user put there is followed, and an entry the user made read-only stays.
  const auto existing = corvane::files::read_regular_file(file.string(), kMaxEntryBytes);
  if (existing && *existing == entry) return false;

  std::error_code ec;
  fs::create_directories(dir, ec);
  if (auto written = corvane::files::replace_file_through_links(file.string(), entry); !written) {
    return corvane::err("cannot write " + file.string() + ": " + written.error().to_string());
  }

  std::vector<std::string> argv = {"xdg-mime", "default", registration.desktop_file};
  for (const auto& scheme : registration.schemes) argv.push_back("x-scheme-handler/" + scheme);
  if (auto registered = common::run_program(argv); !registered) {
    // Without the entry the next start tries again.
    fs::remove(file, ec);
    return corvane::err(std::move(registered).error());
  }
  return true;
}

}  // namespace velmora_studio_lib::shell::plugins::deep_link
