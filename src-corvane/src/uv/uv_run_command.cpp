/*
 * Assembles the `uv run` command that services and kernels start from. It reads the saved TLS
 * choice, logs which Python and proxy variables are set, and builds the program with its
 * subcommand, Python selection and TLS flag. It then adds the cache directory and adjusts the
 * environment in a fixed order: timeout set and Python variables removed, proxy and certificate
 * variables applied by strategy, and PATH extended when no realpath runs. The helpers other than
 * set_names, is_certificate_var and run_cache_dir are also exported for the other uv command
 * builder.
 */
#include "uv/uv_run_command.hpp"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "fs/private_files.hpp"
#include "metadata/store.hpp"
#include "uv/python_version.hpp"
#include "util/global_state.hpp"
#include "util/logging.hpp"
#include "util/text.hpp"
#include "uv/uv_commands.hpp"

namespace corvane::uv {

namespace fs = std::filesystem;
namespace gs = corvane::util::global_state;
using metadata::SslStrategy;
using uv::env_value;
using uv::ssl_strategy_label;

namespace {

// Keeps the array's order and includes only names whose value env_value returns, so a non-UTF-8
// value counts as unset.
template <size_t N>
std::vector<std::string> set_names(const std::array<std::string_view, N>& names) {
  std::vector<std::string> out;
  for (std::string_view name : names) {
    if (env_value(name)) out.emplace_back(name);
  }
  return out;
}

bool is_certificate_var(std::string_view name) {
  return name == "SSL_CERT_FILE" || name == "SSL_CERT_DIR" || name == "SSL_CLIENT_CERT";
}

// <app data>/uv-cache when it exists or can be made; the failure goes to
// standard error, as services and kernels have no other channel for it.
std::optional<std::string> run_cache_dir() {
  const fs::path path = fs::path(gs::get_app_data_path()) / uv::UV_CACHE_DIR_NAME;
  std::error_code ec;
  // If checking existence reports an error, the result is false and creation is attempted.
  if (fs::exists(path, ec)) return path.string();
  // On failure, the message uses the OS error's text, and returning none makes the caller leave
  // out --cache-dir so uv falls back to its own default.
  if (auto made = files::create_private_directories(path.string()); !made.ok()) {
    std::fprintf(stderr, "Failed to create cache directory %s: %s. Falling back to default cache location.\n",
                 path.c_str(), std::system_category().message(made.error().os_error()).c_str());
    return std::nullopt;
  }
  return path.string();
}

}  // namespace

// An empty list gives "[]"; the names are quoted by text::quote and separated by ", ".
std::string name_list(const std::vector<std::string>& names) {
  std::string out = "[";
  for (size_t i = 0; i < names.size(); ++i) {
    if (i) out += ", ";
    out += text::quote(names[i]);
  }
  return out + "]";
}

void log_detected_env_vars(const char* target, bool with_uv_list, bool log_empty) {
  const auto python = set_names(uv::PYTHON_ENV_VARS);
  const auto proxy = set_names(uv::PROXY_SSL_ENV_VARS);
  if (!python.empty()) {
    CORVANE_DEBUG(target, "Python env vars detected, clearing for UV run: ", name_list(python));
  } else if (log_empty) {
    CORVANE_DEBUG(target, "No Python env vars detected to clear for UV run");
  }
  if (!proxy.empty()) {
    CORVANE_DEBUG(target, "Proxy/SSL env vars detected for UV: ", name_list(proxy));
  } else if (log_empty) {
    CORVANE_DEBUG(target, "No proxy/SSL env vars detected for UV");
  }
  if (with_uv_list) {
    const auto uv = set_names(uv::UV_ENV_VARS);
    if (!uv.empty()) CORVANE_DEBUG(target, "UV env vars detected, will pass through: ", name_list(uv));
  }
}

process::Command uv_base_command(const char* target, std::string_view subcommand, SslStrategy strategy) {
  // The sidecar path is only logged here; the PATH fallback takes it separately.
  const std::string sidecar = gs::get_sidecar_path();
  CORVANE_DEBUG(target, "using sidecar path: ", sidecar);
  const std::string uv = gs::get_uv_path();
  CORVANE_DEBUG(target, "constructed uv path: ", uv);
  process::Command command(uv);
  command.arg(std::string(subcommand));

  const std::string python = gs::get_python_binary_path();
  // An empty path means no extracted Python. The pinned version is then requested with
  // only-managed, so uv does not select a Python found on the system.
  if (!python.empty()) {
    CORVANE_DEBUG(target, "using extracted Python binary: ", python);
    command.arg("--python").arg(python);
  } else {
    CORVANE_DEBUG(target, "using Python version: ", PINNED_PYTHON_VERSION);
    command.arg("--python").arg(std::string(PINNED_PYTHON_VERSION));
    command.arg("--python-preference").arg("only-managed");
  }

  // Both native strategies get --native-tls; only UvDefaultTls runs without it.
  if (strategy == SslStrategy::UvDefaultTls) {
    CORVANE_DEBUG(target, "Using SSL strategy: ", ssl_strategy_label(strategy), " (UV default)");
  } else {
    CORVANE_DEBUG(target, "Using SSL strategy: ", ssl_strategy_label(strategy));
    command.arg("--native-tls");
  }
  return command;
}

void clean_uv_environment(process::Command& command) {
  command.env("UV_HTTP_TIMEOUT", uv::UV_HTTP_TIMEOUT_SECONDS);
  // Each Python variable is removed whether or not the backend has it set, so the child never
  // inherits any of them.
  for (std::string_view name : uv::PYTHON_ENV_VARS) command.env_remove(std::string(name));
}

void apply_proxy_ssl_env(process::Command& command, SslStrategy strategy) {
  for (std::string_view name : uv::PROXY_SSL_ENV_VARS) {
    auto value = env_value(name);
    if (!value) continue;
    // Only variables the backend actually has reach this point, so an unset certificate variable
    // is neither set nor removed. The others are copied with their current value.
    if (is_certificate_var(name) && strategy != SslStrategy::NativeTlsWithCertFile) {
      CORVANE_DEBUG(UV_RUN_LOG_TARGET, "Removing ", name, " for SSL strategy: ", ssl_strategy_label(strategy));
      command.env_remove(std::string(name));
    } else {
      command.env(std::string(name), std::move(*value));
    }
  }
}

void ensure_realpath_on_path(process::Command& command, const std::string& sidecar_dir) {
  // The probe counts as found only if it starts and exits successfully; a start failure or a
  // nonzero exit both lead to the sidecar fallback.
  process::Command probe("realpath");
  probe.set_stdin(process::Stdio::Null);
  auto ran = process::output(probe);
  if (ran.ok() && ran->status.success()) {
    CORVANE_DEBUG(UV_RUN_LOG_TARGET, "realpath found in PATH, using it directly");
    return;
  }
  CORVANE_DEBUG(UV_RUN_LOG_TARGET, "realpath not found in PATH, using provided realpath from sidecar");
  // PATH is split at colons and never shell-parsed: the directory goes in
  // verbatim, spaces and all.
  const auto own_path = env_value("PATH");
  // The sidecar directory goes first so its realpath wins. With PATH unset or empty, it stands
  // alone, avoiding an empty entry, which POSIX reads as the current directory.
  const std::string path = own_path && !own_path->empty() ? sidecar_dir + ":" + *own_path : sidecar_dir;
  command.env("PATH", path);
  CORVANE_DEBUG(UV_RUN_LOG_TARGET, "Updating PATH to include sidecar path: ", path);
}

SslStrategy saved_or_default_strategy(const char* target) {
  auto data = metadata::read_env_data();
  // A failed metadata read and a record with no saved strategy both fall through to the default.
  if (data.ok() && data->corvane.ssl_strategy) {
    CORVANE_DEBUG(target, "Using saved SSL strategy: ", ssl_strategy_label(*data->corvane.ssl_strategy));
    return *data->corvane.ssl_strategy;
  }
  // An unreadable metadata file falls back to the default as well: the
  // command must still be built.
  CORVANE_DEBUG(target,
                "No saved SSL strategy found, will use default (detection happens on first UV "
                "command with retry)");
  return SslStrategy::NativeTlsWithCertFile;
}

process::Command build_uv_run_command() {
  const SslStrategy strategy = saved_or_default_strategy(UV_RUN_LOG_TARGET);
  log_detected_env_vars(UV_RUN_LOG_TARGET, /*with_uv_list=*/false, /*log_empty=*/true);
  process::Command command = uv_base_command(UV_RUN_LOG_TARGET, "run", strategy);
  // The cache argument is added only when the directory exists or could be created.
  if (auto cache = run_cache_dir()) command.arg("--cache-dir").arg(*cache);
  clean_uv_environment(command);
  apply_proxy_ssl_env(command, strategy);
  ensure_realpath_on_path(command, gs::get_sidecar_path());
  return command;
}

}  // namespace corvane::uv
