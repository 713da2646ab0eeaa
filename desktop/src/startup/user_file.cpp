/*
 * Thin adapters over the corvane file helpers: each passes the path's string form, turns a
 * helper's error into its to_string text and passes a success through unchanged.
 */
#include "startup/user_file.hpp"

#include "fs/atomic_replace.hpp"
#include "fs/regular_file.hpp"

namespace velmora_studio_lib::startup {

namespace files = corvane::files;

corvane::Result<std::string, std::string> read_user_file(const std::filesystem::path& path, size_t limit) {
  auto text = files::read_regular_file(path.string(), limit);
  if (!text.ok()) return corvane::err(text.error().to_string());
  return std::move(text).value();
}

corvane::Result<void, std::string> replace_user_file(const std::filesystem::path& path, std::string_view text) {
  auto written = files::replace_file_through_links(path.string(), text);
  if (!written.ok()) return corvane::err(written.error().to_string());
  return {};
}

}  // namespace velmora_studio_lib::startup
