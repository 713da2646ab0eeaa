#pragma once
// How a plugin applies the scopes its grant hands it to a path or a URL:
// allowed when some allow entry matches and no deny entry does, the
// command's own lists and its plugin's global ones taken together. A path is
// tested in resolved form (links followed, "." and ".." taken away) and a URL
// in normalised form, so neither a link, ".." nor another spelling of a host
// leads out of what the grant names.

#include <string>
#include <string_view>

#include "shell/permission.hpp"
#include "shell/plugins/common/path_scope.hpp"
#include "shell/plugins/common/url_scope.hpp"

namespace velmora_studio_lib::shell {

// The folders the scope variables stand for; an empty one matches nothing.
struct BaseDirectories {
  std::string home;      // $HOME
  std::string document;  // $DOCUMENT
  std::string download;  // $DOWNLOAD
  std::string desktop;   // $DESKTOP
  std::string app_log;   // $APPLOG
  std::string app_data;  // no variable; for path lookups only
  // No variables either: where no save may go (save_places.hpp).
  std::string config_home = {};  // $XDG_CONFIG_HOME, else ~/.config
  std::string data_home = {};    // $XDG_DATA_HOME, else ~/.local/share
};

// The user's folders as the desktop session names them, and the
// application's data folder with its "logs" folder.
BaseDirectories user_base_directories(const std::string& app_data);

// The "path" entries of the granted lists, their variables put in.
plugins::common::PathScope path_scope(const GrantedScopes& scopes, const BaseDirectories& dirs);
// The "url" entries of the granted lists.
plugins::common::UrlScope url_scope(const GrantedScopes& scopes);

bool path_allowed(const GrantedScopes& scopes, std::string_view path, const BaseDirectories& dirs);
bool url_allowed(const GrantedScopes& scopes, std::string_view url);

}  // namespace velmora_studio_lib::shell
