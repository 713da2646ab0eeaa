#pragma once
// uv command lines: the builder every uv child starts from, the uv settings
// file in the home directory, the uv cache directory, and uv runs with
// captured output that retry with the next TLS choice after a certificate
// failure and remember the choice that worked.

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "metadata/records.hpp"
#include "uv/python_version.hpp"
#include "process/process.hpp"
#include "util/status.hpp"

namespace corvane::uv {

inline constexpr char LOG_TARGET[] = "corvane::uv_commands";

// Variables that would make uv pick up a foreign Python; always removed.
inline constexpr std::array<std::string_view, 8> PYTHON_ENV_VARS = {
    "PYTHONHOME",   "PYTHONPATH",     "VIRTUAL_ENV",   "CONDA_DEFAULT_ENV",
    "CONDA_PREFIX", "PYTHONUSERBASE", "PYTHONSTARTUP", "PYTHONEXECUTABLE"};

// Proxy and certificate variables, passed on when set (the certificate ones
// only with the cert-file strategy).
inline constexpr std::array<std::string_view, 11> PROXY_SSL_ENV_VARS = {
    "HTTP_PROXY", "http_proxy", "HTTPS_PROXY",   "https_proxy",  "ALL_PROXY",      "all_proxy",
    "NO_PROXY",   "no_proxy",   "SSL_CERT_FILE", "SSL_CERT_DIR", "SSL_CLIENT_CERT"};

// uv settings passed through from the environment or the settings file.
inline constexpr std::array<std::string_view, 21> UV_ENV_VARS = {
    "UV_INDEX_URL",         "UV_INDEX",
    "UV_EXTRA_INDEX_URL",   "UV_FIND_LINKS",
    "UV_NO_CACHE",          "UV_CONCURRENT_DOWNLOADS",
    "UV_CONCURRENT_INSTALLS", "UV_NO_PROGRESS",
    "UV_PREVIEW",           "UV_LINK_MODE",
    "UV_COMPILE_BYTECODE",  "UV_NO_BUILD_ISOLATION",
    "UV_CUSTOM_COMPILE_COMMAND", "UV_EXCLUDE_NEWER",
    "UV_SYSTEM_PYTHON",     "UV_BREAK_SYSTEM_PACKAGES",
    "UV_NATIVE_TLS",        "UV_NO_SYNC",
    "UV_LOCKED",            "UV_FROZEN",
    "UV_PROJECT_ENVIRONMENT"};

// The KEY=VALUE settings file in the home directory.
inline constexpr char CONFIG_FILE_NAME[] = "VELMORA_STUDIO_CONFIG";
inline constexpr char UV_CACHE_DIR_NAME[] = "uv-cache";
inline constexpr char UV_HTTP_TIMEOUT_SECONDS[] = "60";

using metadata::SslStrategy;
using process::Command;

// "native-tls-with-cert-file", "native-tls-system-certs", "uv-default-tls".
std::string_view ssl_strategy_label(SslStrategy strategy);

// The backend's value of `name` when it is present and valid UTF-8 (a value
// that is not UTF-8 counts as unset).
std::optional<std::string> env_value(std::string_view name);

// The uv program with: the subcommand, the Python selection (the extracted
// Python, else the pinned version with managed Pythons only), --native-tls
// for the two native strategies, --cache-dir, a cleaned environment, proxy
// and certificate variables by strategy, the uv settings of the environment
// and of the settings file, and PATH reaching a `realpath`. Never fails.
Command build_uv_command(std::string_view subcommand, SslStrategy strategy);

// build_uv_command("run") with the saved strategy (NativeTlsWithCertFile
// when none is saved). Runs of it are never retried.
Command uv_run_command();

// <app data>/uv-cache, created when missing; none when it cannot be created.
std::optional<std::string> get_uv_cache_dir();

// A finished uv run.
struct CapturedOutput {
  process::ExitStatus status;
  std::string stdout_bytes;
  std::string stderr_bytes;
};

// True when `text` holds one of the certificate failure texts uv prints.
bool is_ssl_error(std::string_view text);

// The order of TLS choices to try: the saved one first, then the others in
// declaration order.
std::vector<SslStrategy> ssl_attempt_order(std::optional<SslStrategy> saved);

// Runs `uv <subcommand> ... <args>` to its end with stdin empty and output
// captured. A certificate failure (and any failure of a saved strategy,
// since the machine may have changed) moves on to the next TLS choice; the
// first choice that succeeds is saved unless it was the saved one. A failed
// exit is a CapturedOutput the caller inspects; a uv that cannot be started
// is a status Internal. `env_name` only names the environment in messages.
StatusOr<CapturedOutput> run_uv_with_ssl_retry(std::string_view subcommand,
                                               const std::vector<std::string>& args,
                                               std::string_view env_name);

}  // namespace corvane::uv
