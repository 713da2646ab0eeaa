#include "shell/drop_paths.hpp"

#include <glib.h>

namespace velmora_studio_lib::shell {

std::vector<std::string> file_paths(const std::vector<std::string>& uris) {
  std::vector<std::string> paths;
  for (const auto& uri : uris) {
    gchar* path = g_filename_from_uri(uri.c_str(), nullptr, nullptr);
    if (path == nullptr) continue;
    paths.emplace_back(path);
    g_free(path);
  }
  return paths;
}

}  // namespace velmora_studio_lib::shell
