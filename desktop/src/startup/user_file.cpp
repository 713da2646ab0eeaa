#include "startup/user_file.hpp"

#include "fs/atomic_replace.hpp"
#include "metadata/metadata_file.hpp"

namespace velmora_studio_lib::startup {

namespace files = corvane::files;
namespace metadata = corvane::metadata;

corvane::Result<std::string, std::string> read_user_file(const std::filesystem::path& path) {
  auto file = metadata::open_for_reading(path.string(), files::system_file_system());
  if (!file.ok()) return corvane::err(file.error().to_string());
  auto text = file->read_all();
  if (!text.ok()) return corvane::err(text.error().to_string());
  return std::move(text).value();
}

corvane::Result<void, std::string> replace_user_file(const std::filesystem::path& path, std::string_view text) {
  auto written = files::replace_file_through_links(path.string(), text);
  if (!written.ok()) return corvane::err(written.error().to_string());
  return {};
}

}  // namespace velmora_studio_lib::startup
