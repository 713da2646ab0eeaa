#include "shell/drop_paths.hpp"

#include <glib.h>
#include <sys/stat.h>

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

std::vector<std::optional<std::uint64_t>> file_sizes(const std::vector<std::string>& paths, std::size_t counted) {
  std::vector<std::optional<std::uint64_t>> sizes;
  sizes.reserve(paths.size());
  for (const auto& path : paths) {
    struct stat info {};
    const bool file = sizes.size() < counted && ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
    sizes.push_back(file ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(info.st_size)) : std::nullopt);
  }
  return sizes;
}

}  // namespace velmora_studio_lib::shell
