#include "shell/scope.hpp"

#include <glib.h>

namespace velmora_studio_lib::shell {
namespace {

// The command's and the global entries of one kind (allow or deny) as one list.
nlohmann::json entries(const GrantedScopes& scopes, std::vector<Json> ScopeLists::*which) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& lists : {scopes.command, scopes.global}) {
    if (!lists) continue;
    for (const auto& entry : (*lists).*which) list.push_back(nlohmann::json(entry));
  }
  return list;
}

}  // namespace

BaseDirectories user_base_directories(const std::string& app_data) {
  auto special = [](GUserDirectory which) {
    const char* dir = g_get_user_special_dir(which);
    return std::string(dir ? dir : "");
  };
  return {g_get_home_dir(),
          special(G_USER_DIRECTORY_DOCUMENTS),
          special(G_USER_DIRECTORY_DOWNLOAD),
          special(G_USER_DIRECTORY_DESKTOP),
          app_data.empty() ? "" : app_data + "/logs",
          app_data,
          g_get_user_config_dir(),
          g_get_user_data_dir()};
}

plugins::common::PathScope path_scope(const GrantedScopes& scopes, const BaseDirectories& dirs) {
  plugins::common::PathVariables variables;
  const std::pair<const char*, const std::string*> named[] = {{"$HOME", &dirs.home},
                                                              {"$DOCUMENT", &dirs.document},
                                                              {"$DOWNLOAD", &dirs.download},
                                                              {"$DESKTOP", &dirs.desktop},
                                                              {"$APPLOG", &dirs.app_log}};
  for (const auto& [name, dir] : named) {
    // An unknown folder stays unknown, so its patterns match nothing.
    if (!dir->empty()) variables[name] = *dir;
  }
  return plugins::common::PathScope::from_json(entries(scopes, &ScopeLists::allow),
                                               entries(scopes, &ScopeLists::deny), variables);
}

plugins::common::UrlScope url_scope(const GrantedScopes& scopes) {
  return plugins::common::UrlScope::from_json(entries(scopes, &ScopeLists::allow),
                                              entries(scopes, &ScopeLists::deny));
}

bool path_allowed(const GrantedScopes& scopes, std::string_view path, const BaseDirectories& dirs) {
  auto resolved = plugins::common::resolve_path(std::string(path));
  return resolved && path_scope(scopes, dirs).allows(*resolved);
}

bool url_allowed(const GrantedScopes& scopes, std::string_view url) {
  return url_scope(scopes).allows(std::string(url));
}

}  // namespace velmora_studio_lib::shell
