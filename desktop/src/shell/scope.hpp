#pragma once
// How a plugin applies the scopes its grant hands it to a path or a URL:
// allowed when some allow entry matches and no deny entry does. Paths and
// URLs are brought to one form first, so "..", "." and spelling variants of
// a host cannot walk out of an allowed tree.

#include <optional>
#include <string>
#include <string_view>

#include "shell/permission.hpp"

namespace velmora_studio_lib::shell {

// The folders the scope variables stand for; an empty one matches nothing.
struct BaseDirectories {
  std::string home;      // $HOME
  std::string document;  // $DOCUMENT
  std::string download;  // $DOWNLOAD
  std::string desktop;   // $DESKTOP
  std::string app_log;   // $APPLOG
  std::string app_data;  // no variable; for path lookups only
};

// The user's folders as the desktop session names them, and the
// application's data folder with its "logs" folder.
BaseDirectories user_base_directories(const std::string& app_data);

// An absolute path without ".", ".." or repeated separators (lexically; links
// are not followed); none for a relative path or one holding a NUL.
std::optional<std::string> normalize_path(std::string_view path);

// scheme and host lower-cased, the scheme's default port dropped, dot
// segments of the path removed; none for what is not an absolute URL, for
// user information in the authority, and for blanks, controls or
// backslashes anywhere.
std::optional<std::string> normalize_url(std::string_view url);

bool path_allowed(const GrantedScopes& scopes, std::string_view path, const BaseDirectories& dirs);
bool url_allowed(const GrantedScopes& scopes, std::string_view url);

}  // namespace velmora_studio_lib::shell
