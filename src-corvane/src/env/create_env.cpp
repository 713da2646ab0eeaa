#include "env/create_env.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "fs/atomic_replace.hpp"
#include "fs/private_files.hpp"
#include "fs/regular_file.hpp"

#include "metadata/store.hpp"
#include "util/global_state.hpp"
#include "util/io_error.hpp"
#include "util/logging.hpp"
#include "process/process.hpp"
#include "util/text.hpp"
#include "util/stderr_line.hpp"

namespace corvane::env {

namespace fs = std::filesystem;
namespace gs = corvane::util::global_state;
using metadata::EnvDetails;
using metadata::EnvType;
using metadata::Service;
using metadata::ServiceType;

namespace {

std::string resources_dir() { return (fs::path(gs::get_resources_path()) / "resources").string(); }

// The directory as the body of a TOML basic string: backslashes become
// forward slashes, and a double quote or control character (legal in a
// folder name) is escaped so that the file still parses.
std::string find_links_text(std::string_view dir) {
  if (!text::is_valid_utf8(dir)) return "";
  std::string out;
  out.reserve(dir.size());
  for (char c : dir) {
    if (c == '\\') {
      out += '/';
    } else if (c == '"') {
      out += "\\\"";
    } else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04X", static_cast<unsigned char>(c));
      out += escaped;
    } else {
      out += c;
    }
  }
  return out;
}

bool path_exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

std::string lossy(const std::string& bytes) { return text::from_utf8_lossy(bytes); }

// The run's status passed on, or a status for a failed exit with `prefix`.
std::optional<Status> failed_run(const uv::CapturedOutput& output, const std::string& prefix) {
  if (output.status.success()) return std::nullopt;
  return Status::internal(prefix + ". stdout: " + lossy(output.stdout_bytes) +
                          " stderr: " + lossy(output.stderr_bytes));
}

}  // namespace

debug::Node CreatedEnv::to_debug() const {
  return debug::Node::record("CreatedEnv", {{"name", debug::of(name)}, {"env_details", debug::of(env_details)}});
}

std::string_view type_name(EnvType type) { return metadata::variant_name(type); }

bool is_plain_component(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

std::string environment_dir(const std::string& name, EnvType type) {
  const char* parent = type == EnvType::Project ? "uploads" : "environments";
  return (fs::path(gs::get_app_data_path()) / parent / name).string();
}

Service initial_service(EnvType type) {
  switch (type) {
    case EnvType::Internal:
      return Service{ServiceType::Server, std::string("src_backend"), "server", std::nullopt, std::nullopt};
    case EnvType::Project:
      return Service{ServiceType::Preview, std::nullopt, "", std::nullopt, std::nullopt};
    case EnvType::DataView:
      break;
  }
  return Service{ServiceType::None, std::nullopt, "", std::nullopt, std::nullopt};
}

std::string pyproject_template(std::string_view resources) {
  std::string out;
  out += "[project]\n";
  out += "name = \"velmora-studio-project\"\n";
  out += "version = \"0.1.0\"\n";
  out += "description = \"Velmora Studio generated project\"\n";
  out += "requires-python = \">=" + std::string(uv::PINNED_PYTHON_VERSION) + "\"\n";
  out += "dependencies = [\n";
  for (size_t i = 0; i < DEFAULT_DEPENDENCIES.size(); ++i) {
    out += "    \"" + std::string(DEFAULT_DEPENDENCIES[i]) + "\"";
    out += i + 1 < DEFAULT_DEPENDENCIES.size() ? ",\n" : "\n";
  }
  out += "]\n";
  out += "\n";
  out += "[tool.uv]\n";
  out += "find-links = [\"" + find_links_text(resources) + "\"]\n";
  return out;
}

StatusOr<void> create_pyproject_toml(const std::string& dir, const files::FileSystem& file_system) {
  const fs::path path = fs::path(dir) / PYPROJECT_FILE;
  const auto skipping = [&] {
    CORVANE_DEBUG(CREATE_ENV_LOG_TARGET, "Skipping creating pyproject.toml, it already exists at: ", path.string());
  };
  struct stat status {};
  if (::stat(path.c_str(), &status) == 0) {
    // uv reads it next: a named pipe there would hold uv, and this thread
    // with it, for good; a device would never end.
    if (!S_ISREG(status.st_mode)) {
      const IoError error = S_ISDIR(status.st_mode) ? IoError::from_errno(EISDIR) : files::not_a_regular_file(status.st_mode);
      return err(Status::internal("Failed to create pyproject.toml at " + text::clip(path.string()) + ": " +
                                  error.to_string()));
    }
    skipping();
    return {};
  }
  CORVANE_INFO(CREATE_ENV_LOG_TARGET, "Creating pyproject.toml at: ", path.string());
  // Whole or not at all: a cut template would be taken for the user's own
  // file by every later creation, and synchronised as it is.
  auto created = files::create_file_through_links(path.string(), pyproject_template(resources_dir()), file_system);
  if (!created.ok()) {
    return err(Status::internal("Failed to create pyproject.toml at " + text::clip(path.string()) + ": " +
                                created.error().to_string()));
  }
  if (!*created) {
    // Another creation of the same environment made it meanwhile.
    skipping();
    return {};
  }
  util::stderr_line("Successfully created pyproject.toml");
  return {};
}

Result<void, IoError> save_env_details(const std::string& name, EnvDetails details,
                                       const metadata::StoreOptions& options) {
  return metadata::update_env_data(
      [&](metadata::EnvData& data) {
        // A service that is running under the record being replaced keeps its
        // pid and port: dropping them would leave the process running unmanaged.
        auto recorded = data.environments.find(name);
        if (recorded != data.environments.end() && recorded->second.services && details.services) {
          for (const Service& old : *recorded->second.services) {
            if (!old.pid || !process::is_alive(*old.pid)) continue;
            Service* same_kind = nullptr;
            for (Service& fresh : *details.services) {
              if (fresh.service_type == old.service_type && !fresh.pid) {
                same_kind = &fresh;
                break;
              }
            }
            if (same_kind) {
              same_kind->pid = old.pid;
              same_kind->port = old.port;
            } else {
              details.services->push_back(old);
            }
          }
        }
        data.insert_environment(name, std::move(details));
        return true;
      },
      options);
}

void log_uv_output(const uv::CapturedOutput& output) {
  const std::string out = lossy(output.stdout_bytes);
  const std::string err_text = lossy(output.stderr_bytes);
  const auto trimmed = [](const std::string& s) {
    const auto b = s.find_first_not_of(" \t\r\n\f\v");
    if (b == std::string::npos) return std::string();
    return s.substr(b, s.find_last_not_of(" \t\r\n\f\v") - b + 1);
  };
  if (auto t = trimmed(out); !t.empty()) CORVANE_INFO(CREATE_ENV_LOG_TARGET, "[UV] ", t);
  if (auto t = trimmed(err_text); !t.empty()) CORVANE_DEBUG(CREATE_ENV_LOG_TARGET, "[UV] ", t);
}

StatusOr<CreatedEnv> create_env(const std::string& name, EnvType type) {
  if (!is_plain_component(name)) {
    return err(Status::invalid_argument("Invalid environment name " + text::quote(text::clip(name)) +
                                        ": it must be a single directory name"));
  }
  CORVANE_INFO(CREATE_ENV_LOG_TARGET, "Creating env ", name, " of type ", type_name(type));
  const std::string dir = environment_dir(name, type);
  CORVANE_DEBUG(CREATE_ENV_LOG_TARGET, "Using environment data path: ", dir);
  CORVANE_DEBUG(CREATE_ENV_LOG_TARGET, "Using sidecar path: ", gs::get_sidecar_path());
  CORVANE_DEBUG(CREATE_ENV_LOG_TARGET, "Using resources path: ", resources_dir());

  if (!path_exists(dir)) {
    CORVANE_INFO(CREATE_ENV_LOG_TARGET, "Creating directory for environment at: ", dir);
    // The folder of all environments (or of the projects' uploads) is the
    // backend's, made its user's alone: the app data directory may be the
    // folder the user stands in, open to others, and these hold the
    // projects' code and data.
    if (auto made = files::create_private_directories(fs::path(dir).parent_path().string()); !made.ok()) {
      return err(Status::internal("Failed to create directory for environment " + text::clip(name) + ": " +
                                  made.error().to_string()));
    }
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) {
      return err(Status::internal("Failed to create directory for environment " + text::clip(name) + ": " +
                                  os_error_text(ec.value())));
    }
  }

  const std::string venv = (fs::path(dir) / VENV_DIR).string();
  if (!path_exists(venv)) {
    CORVANE_INFO(CREATE_ENV_LOG_TARGET, "Creating uv venv: ", venv);
    if (auto made = create_pyproject_toml(dir); !made.ok()) return err(std::move(made).error());
    CORVANE_INFO(CREATE_ENV_LOG_TARGET, "About to execute uv venv command for env: ", name);
    CORVANE_DEBUG(CREATE_ENV_LOG_TARGET, "Target directory: ", dir);
    auto run = uv::run_uv_with_ssl_retry("venv", {"--directory", dir}, name);
    if (!run.ok()) return err(std::move(run).error());
    if (auto failed = failed_run(*run, "failed to create new environment '" + text::clip(name) + "'")) {
      CORVANE_ERROR(CREATE_ENV_LOG_TARGET, "failed to create ", name);
      log_uv_output(*run);
      return err(std::move(*failed));
    }
    CORVANE_INFO(CREATE_ENV_LOG_TARGET, "Environment created successfully.");
    log_uv_output(*run);
  } else {
    CORVANE_INFO(CREATE_ENV_LOG_TARGET, "Virtual environment already exists at: ", venv);
  }

  CORVANE_INFO(CREATE_ENV_LOG_TARGET, "Installing/syncing dependencies with uv sync: ", dir);
  if (auto made = create_pyproject_toml(dir); !made.ok()) return err(std::move(made).error());
  CORVANE_INFO(CREATE_ENV_LOG_TARGET, "About to execute uv sync command for env: ", name);
  auto sync = uv::run_uv_with_ssl_retry("sync", {"--directory", dir}, name);
  if (!sync.ok()) return err(std::move(sync).error());
  if (auto failed = failed_run(*sync, "Failed to install dependencies for environment '" + text::clip(name) + "'")) {
    CORVANE_ERROR(CREATE_ENV_LOG_TARGET, "Failed to install dependencies for ", name);
    log_uv_output(*sync);
    return err(std::move(*failed));
  }
  CORVANE_INFO(CREATE_ENV_LOG_TARGET, "Dependencies installed successfully.");
  log_uv_output(*sync);

  EnvDetails details{dir, type, std::vector<Service>{initial_service(type)}};
  if (auto saved = save_env_details(name, details); !saved.ok()) {
    // Unrecorded, the environment has no services for the steps that follow
    // to start, and they would fail with a reason that hides this one. The
    // directory stays; the next creation records it.
    std::string message = "Failed to record environment " + text::quote(text::clip(name)) +
                          " in the metadata file: " + saved.error().to_string();
    CORVANE_ERROR(CREATE_ENV_LOG_TARGET, message);
    return err(Status::internal(std::move(message)));
  }
  return CreatedEnv{name, std::move(details)};
}

}  // namespace corvane::env
