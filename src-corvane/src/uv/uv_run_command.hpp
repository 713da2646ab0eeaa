#pragma once
// The uv "run" command that services and kernels start from, and the steps
// it shares with corvane::uv::build_uv_command: detection logs, the
// program with its Python and TLS arguments, the cleaned environment, the
// proxy and certificate rule and the realpath fallback on PATH.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "metadata/records.hpp"
#include "process/process.hpp"

namespace corvane::uv {

inline constexpr char UV_RUN_LOG_TARGET[] = "corvane::utils::methods";

// `uv run` with the saved TLS choice, the Python and cache arguments and the
// cleaned environment; no uv settings pass-through (UV_* variables reach the
// child through the inherited environment).
process::Command build_uv_run_command();

// Sets each proxy or certificate variable that the backend has on the
// command; with a strategy other than NativeTlsWithCertFile the certificate
// ones (SSL_CERT_FILE, SSL_CERT_DIR, SSL_CLIENT_CERT) are removed instead.
void apply_proxy_ssl_env(process::Command& command, metadata::SslStrategy strategy);

// Probes for a `realpath` on the backend's PATH; when none runs, puts the
// sidecar directory (which ships one) first on the command's PATH. PATH is
// a plain colon-separated list, so the directory goes in as it is.
void ensure_realpath_on_path(process::Command& command, const std::string& sidecar_dir);

// --- Steps shared by the two builders (log records under `target`). ---

// Debug lines naming the Python, proxy/SSL and (with `with_uv_list`) UV_*
// variables that are set. With `log_empty`, an empty Python or proxy list
// gets its own "No ... detected" line instead of silence.
void log_detected_env_vars(const char* target, bool with_uv_list, bool log_empty);
// The uv program with the subcommand, the Python selection and the TLS flag.
process::Command uv_base_command(const char* target, std::string_view subcommand,
                                 metadata::SslStrategy strategy);
// UV_HTTP_TIMEOUT=60 and every Python variable removed.
void clean_uv_environment(process::Command& command);
// The strategy saved in the metadata file, else NativeTlsWithCertFile.
metadata::SslStrategy saved_or_default_strategy(const char* target);
// ["A", "B"]: the form in which lists of variable names are logged.
std::string name_list(const std::vector<std::string>& names);

}  // namespace corvane::uv
