#pragma once
// Making the desktop send the application's URLs to it: a desktop entry that
// names the executable and the schemes as x-scheme-handler types, placed in
// the user's applications folder, and made those schemes' default handler
// with xdg-mime. Done at start; an unchanged entry is left alone.

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "util/result.hpp"

namespace velmora_studio_lib::shell::plugins::deep_link {

struct Registration {
  std::filesystem::path executable;
  std::vector<std::string> schemes;
  std::string name = "Velmora Studio";
  // $XDG_DATA_HOME/applications, by default ~/.local/share/applications.
  std::filesystem::path applications_dir;
  std::string desktop_file = "velmora-studio-handler.desktop";
};

// More than any entry this program writes: a longer file at the entry's
// name is not read, only replaced.
inline constexpr std::size_t kMaxEntryBytes = 64 * 1024;

// $XDG_DATA_HOME/applications, or ~/.local/share/applications.
std::filesystem::path default_applications_dir();

// The entry's text. The executable is quoted and escaped only where the
// desktop entry format requires it, so any path (spaces, quotes, "%")
// survives and a plain one stays plain.
std::string desktop_entry(const Registration& registration);

// Writes the entry when it is missing or differs, then registers it for the
// schemes with xdg-mime. The result tells whether anything was written. The
// entry is written whole or not at all, through a link the user put at its
// name; a read-only entry, or anything but a file there, is an error.
corvane::Result<bool, std::string> register_schemes(const Registration& registration);

}  // namespace velmora_studio_lib::shell::plugins::deep_link
