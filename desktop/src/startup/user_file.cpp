#include "startup/user_file.hpp"

#include <sys/stat.h>

#include <sstream>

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
  const std::string target = path.string();
  struct stat status {};
  const mode_t mode = ::stat(target.c_str(), &status) == 0 ? (status.st_mode & 07777) : 0;
  auto written = files::replace_file_atomically(target, files::unique_sibling_path(target, "tmp"), text, mode,
                                                files::system_file_system());
  if (!written.ok()) return corvane::err(written.error().to_string());
  return {};
}

corvane::Result<std::string, std::string> toml_text(const toml::table& document) {
  try {
    std::ostringstream out;
    out << toml::toml_formatter(document,
                                toml::toml_formatter::default_flags & ~toml::format_flags::allow_literal_strings)
        << "\n";
    return std::move(out).str();
  } catch (const std::exception& error) {
    return corvane::err(std::string("Failed to serialize pyproject.toml: ") + error.what());
  }
}

std::string describe(const toml::parse_error& error) {
  std::ostringstream out;
  out << error.description() << " at line " << error.source().begin.line << ", column "
      << error.source().begin.column;
  return out.str();
}

}  // namespace velmora_studio_lib::startup
