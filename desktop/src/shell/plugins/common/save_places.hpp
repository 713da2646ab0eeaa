#pragma once
// The places a save from the page never goes to, whatever the user was made
// to pick: those whose files run code when the user logs in, a desktop
// session or a program starts. A file there needs no executable bit to be
// run, so writing it 0600 does not help:
// - the hidden files and folders of the home folder: the shells' start-up
//   files (.profile, .bash_profile, .bashrc, .zshrc, .xsessionrc, ...),
//   ~/.ssh, ~/.gnupg, and by default the user's configuration (~/.config:
//   autostart entries, systemd units, environment.d) and data
//   (~/.local/share: desktop entries, D-Bus services, systemd units);
// - the configuration and data folders wherever XDG_CONFIG_HOME and
//   XDG_DATA_HOME put them.
// Browsers keep their own save pickers out of such places in the same way.

#include <filesystem>
#include <string>
#include <vector>

namespace velmora_studio_lib::shell::plugins::common {

class SavePlaces {
 public:
  // The user's home, configuration and data folders (any may be empty:
  // unknown); each is taken in resolved form.
  SavePlaces(const std::string& home, const std::string& config_home, const std::string& data_home);

  // Whether a save to `resolved` (a path in resolved form, as resolve_path
  // gives it) is refused. A folder is refused when saving inside it would be.
  bool refuses(const std::filesystem::path& resolved) const;

 private:
  std::filesystem::path home_;
  std::vector<std::filesystem::path> trees_;
};

}  // namespace velmora_studio_lib::shell::plugins::common
