#pragma once
// Environment creation: a directory under the app data directory with a
// pyproject.toml from the fixed template, a uv virtual environment and its
// dependencies synchronised, recorded in the metadata file with one initial
// service. Every step checks what exists first, so a run after a failure
// continues where the earlier one stopped; only `uv sync` always runs.

#include <array>
#include <string>
#include <string_view>

#include "fs/file_system.hpp"
#include "metadata/options.hpp"
#include "metadata/records.hpp"
#include "util/debug.hpp"
#include "util/io_error.hpp"
#include "util/status.hpp"
#include "uv/uv_commands.hpp"

namespace corvane::env {

inline constexpr char CREATE_ENV_LOG_TARGET[] = "corvane::utils::create_env";

// The requirements of a new pyproject.toml, in their order (the desktop
// project migrations use the same list).
inline constexpr std::array<std::string_view, 19> DEFAULT_DEPENDENCIES = {
    "tessal-design-kit==3.0.0",
    "tessal-embedded==3.0.1",
    "velmora>=6.5.0",
    "tessal~=4.0.0",
    "tessal-ag-grid>=32.3.1",
    "gunicorn>=23.0.0",
    "waitress==3.0.2",
    "pandas>=2.2.3",
    "numpy>=1.23.0",
    "pyarrow>=19.0.0,<20.0.0",
    "openpyxl>=3.0.0",
    "statsmodels>=0.14.0",
    "flask-caching>=2.3.1",
    "opentelemetry-api>=1.20.0",
    "opentelemetry-sdk>=1.20.0",
    "opentelemetry-exporter-otlp-proto-http>=1.20.0",
    "pytz>=2025.2",
    "tzcron>=1.0.0",
    "setuptools>=82.0.0",
};

inline constexpr char PYPROJECT_FILE[] = "pyproject.toml";
inline constexpr char VENV_DIR[] = ".venv";

struct CreatedEnv {
  std::string name;
  metadata::EnvDetails env_details;

  debug::Node to_debug() const;
  bool operator==(const CreatedEnv&) const = default;
};

// Makes or completes environment `name` of kind `type` and records it. A
// name that is not one plain path component is refused (InvalidArgument)
// before anything is touched; other failures are Internal, or the uv run's
// status unchanged. Nothing created before a failure is removed, and a
// failed creation is not recorded.
StatusOr<CreatedEnv> create_env(const std::string& name, metadata::EnvType type);

// <app data>/uploads/<name> for projects, <app data>/environments/<name>
// otherwise.
std::string environment_dir(const std::string& name, metadata::EnvType type);

// The service a new environment of `type` is recorded with (no pid, no port).
metadata::Service initial_service(metadata::EnvType type);

// Writes <dir>/pyproject.toml from the template unless the file exists; an
// existing file is never changed, and anything but a regular file there (a
// named pipe, a device, a folder: uv would wait on it or read it without
// end) is a failure. The file appears whole or not at all (a
// new file linked into place only while the name is free), so a creation
// that fails or is killed half-way leaves no cut template for the next one
// to take as the user's; a link there to a file that is gone gets its
// target created.
Result<void, Status> create_pyproject_toml(const std::string& dir,
                                           const files::FileSystem& fs = files::system_file_system());

// The template text with `resources_dir` as the find-links entry (its
// backslashes written as forward slashes).
std::string pyproject_template(std::string_view resources_dir);

// Records the environment, replacing a record of the same name. Services
// that the replaced record shows running keep their pid and port, so
// re-creating an environment never loses track of its processes. Only this
// environment is written: the others stay as the file holds them.
Result<void, IoError> save_env_details(const std::string& name, metadata::EnvDetails details,
                                       const metadata::StoreOptions& options = {});

// "[UV] " + the run's stdout (info) and stderr (debug), each trimmed and
// only when not empty.
void log_uv_output(const uv::CapturedOutput& output);

// Internal, Project or DataView.
std::string_view type_name(metadata::EnvType type);

// True for a name usable as one directory component: not empty, not "." or
// "..", without "/" (and without NUL, which no path can hold).
bool is_plain_component(std::string_view name);

}  // namespace corvane::env
