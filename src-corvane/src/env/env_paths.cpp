#include "env/env_paths.hpp"

#include <sys/stat.h>


#include "env/pyproject_text.hpp"
#include "fs/atomic_replace.hpp"
#include "fs/regular_file.hpp"
#include "metadata/store.hpp"
#include "util/path_join.hpp"
#include "util/stderr_line.hpp"
#include "util/text.hpp"

namespace corvane::env {

namespace {

constexpr const char* kPyproject = "pyproject.toml";

}  // namespace

Result<std::optional<std::string>, IoError> get_env_path(const std::string& name) {
  auto data = metadata::read_env_data();
  if (!data.ok()) return err(std::move(data).error());
  auto it = data->environments.find(name);
  if (it == data->environments.end()) return std::optional<std::string>{};
  return std::optional<std::string>{it->second.path};
}

Result<std::optional<metadata::EnvType>, IoError> get_env_type(const std::string& name) {
  auto data = metadata::read_env_data();
  if (!data.ok()) return err(std::move(data).error());
  auto it = data->environments.find(name);
  if (it == data->environments.end()) return std::optional<metadata::EnvType>{};
  return std::optional<metadata::EnvType>{it->second.env_type};
}

Result<std::string, IoError> get_pyproject_path(const std::string& name) {
  util::stderr_line("getting pyproject path for: " + name);
  auto path = get_env_path(name);
  if (!path.ok()) return err(std::move(path).error());
  if (!path->has_value()) {
    return err(IoError(IoErrorKind::NotFound, "Environment '" + text::clip(name) + "' not found in metadata"));
  }
  return util::join_path(**path, kPyproject);
}

StatusOr<toml::table> read_pyproject(const std::string& name) {
  auto path = get_pyproject_path(name);
  if (!path.ok()) return err(Status::not_found("Failed to get pyproject.toml path: " + path.error().to_string()));
  struct stat status {};
  if (::stat(path->c_str(), &status) != 0) {
    return err(Status::not_found("pyproject.toml not found in environment '" + text::clip(name) + "'"));
  }
  // Whatever stands there is looked at before it is read: a named pipe
  // would hold this request's thread for good, a link to a device would
  // never end.
  auto text = files::read_regular_file(*path, kMaxPyprojectBytes);
  if (!text.ok()) return err(Status::internal("Failed to read pyproject.toml: " + text.error().to_string()));
  if (!text::is_valid_utf8(*text)) {
    return err(Status::internal("Failed to read pyproject.toml: stream did not contain valid UTF-8"));
  }
  auto table = parse_pyproject_text(*text, *path);
  if (!table.ok()) return err(Status::internal("Failed to parse pyproject.toml: " + table.error()));
  return std::move(table).value();
}

Result<void, std::string> write_pyproject(const std::string& name, const toml::table& table) {
  auto text = pyproject_text(table);
  if (!text.ok()) return err(std::move(text).error());
  auto path = get_pyproject_path(name);
  if (!path.ok()) return err("Failed to get pyproject.toml path: " + path.error().to_string());

  // Two writers of one file each use a temporary name of their own; the later
  // rename wins whole. A linked file is written where the link points.
  auto written = files::replace_file_through_links(*path, *text);
  if (!written.ok()) return err("Failed to write pyproject.toml: " + written.error().to_string());
  return {};
}

}  // namespace corvane::env
