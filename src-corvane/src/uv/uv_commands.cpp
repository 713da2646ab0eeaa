#include "uv/uv_commands.hpp"
#include "uv/uv_config.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "fs/private_files.hpp"
#include "metadata/store.hpp"
#include "util/global_state.hpp"
#include "util/logging.hpp"
#include "uv/uv_run_command.hpp"
#include "util/text.hpp"

namespace corvane::uv {

namespace fs = std::filesystem;
namespace gs = corvane::util::global_state;

namespace {

// Texts by which uv reports a certificate problem, tested in this order.
constexpr std::array<std::string_view, 9> SSL_ERROR_MARKERS = {
    "UnknownIssuer",
    "BadSignature",
    "invalid peer certificate",
    "certificate verify failed",
    "SSL certificate problem",
    "self signed certificate",
    "unable to get local issuer certificate",
    "Ignoring invalid SSL_CERT_FILE",
    "Ignoring invalid `SSL_CERT_FILE`",
};

constexpr std::array<SslStrategy, 3> ALL_STRATEGIES = {
    SslStrategy::NativeTlsWithCertFile, SslStrategy::NativeTlsSystemCerts, SslStrategy::UvDefaultTls};

std::optional<SslStrategy> saved_strategy() {
  auto data = metadata::read_env_data();
  // An unreadable file reads as "nothing saved": the run still works with
  // the default choice, and the retry finds a working one.
  if (!data.ok()) return std::nullopt;
  return data->corvane.ssl_strategy;
}

// The short kind of a start failure, recognised by the system's text for
// the errors a missing or unusable program gives.
std::string_view error_kind(std::string_view message) {
  const std::pair<int, std::string_view> kinds[] = {
      {ENOENT, "NotFound"}, {EACCES, "PermissionDenied"}, {EPERM, "PermissionDenied"},
      {ENOEXEC, "InvalidData"}};
  for (const auto& [number, kind] : kinds) {
    if (message.find(std::strerror(number)) != std::string_view::npos) return kind;
  }
  return "Other";
}

// Program and arguments; environment values stay out of the log.
std::string command_line(const Command& command) {
  std::string line = command.program;
  for (const auto& a : command.args) line += " " + a;
  return line;
}

}  // namespace

std::string_view ssl_strategy_label(SslStrategy strategy) {
  switch (strategy) {
    case SslStrategy::NativeTlsWithCertFile: return "native-tls-with-cert-file";
    case SslStrategy::NativeTlsSystemCerts: return "native-tls-system-certs";
    case SslStrategy::UvDefaultTls: return "uv-default-tls";
  }
  return "uv-default-tls";
}

std::optional<std::string> env_value(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (!value || !text::is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

std::optional<std::string> get_uv_cache_dir() {
  const fs::path path = fs::path(gs::get_app_data_path()) / UV_CACHE_DIR_NAME;
  std::error_code ec;
  if (!fs::exists(path, ec)) {
    if (auto made = files::create_private_directories(path.string()); !made.ok()) {
      CORVANE_WARN(LOG_TARGET, "Failed to create UV cache directory: ",
                   std::system_category().message(made.error().os_error()));
      return std::nullopt;
    }
  }
  if (!text::is_valid_utf8(path.native())) return std::nullopt;
  return path.string();
}

Command build_uv_command(std::string_view subcommand, SslStrategy strategy) {
  uv::log_detected_env_vars(LOG_TARGET, /*with_uv_list=*/true, /*log_empty=*/false);
  Command command = uv::uv_base_command(LOG_TARGET, subcommand, strategy);
  if (auto cache = get_uv_cache_dir()) command.arg("--cache-dir").arg(*cache);
  uv::clean_uv_environment(command);
  uv::apply_proxy_ssl_env(command, strategy);

  const auto config = load_uv_config_file();
  std::vector<std::string> passed;
  for (std::string_view name : UV_ENV_VARS) {
    std::optional<std::string> value = env_value(name);
    const char* source = "environment";
    if (!value) {
      auto it = config.find(std::string(name));
      if (it == config.end()) continue;
      value = it->second;
      source = "config file";
    }
    CORVANE_DEBUG(LOG_TARGET, "Passing through UV env var from ", source, ": ", name);
    command.env(std::string(name), std::move(*value));
    passed.emplace_back(name);
  }
  if (!passed.empty()) {
    CORVANE_INFO(LOG_TARGET, "UV environment variables passed through: ", uv::name_list(passed));
  }
  uv::ensure_realpath_on_path(command, gs::get_sidecar_path());
  return command;
}

Command uv_run_command() {
  return build_uv_command("run", uv::saved_or_default_strategy(LOG_TARGET));
}

bool is_ssl_error(std::string_view text) {
  for (std::string_view marker : SSL_ERROR_MARKERS) {
    if (text.find(marker) != std::string_view::npos) return true;
  }
  return false;
}

std::vector<SslStrategy> ssl_attempt_order(std::optional<SslStrategy> saved) {
  std::vector<SslStrategy> order;
  if (saved) order.push_back(*saved);
  for (SslStrategy s : ALL_STRATEGIES) {
    if (!saved || s != *saved) order.push_back(s);
  }
  return order;
}

StatusOr<CapturedOutput> run_uv_with_ssl_retry(std::string_view subcommand,
                                               const std::vector<std::string>& args,
                                               std::string_view env_name) {
  const std::optional<SslStrategy> saved = saved_strategy();
  if (saved) {
    CORVANE_DEBUG(LOG_TARGET, "Using saved SSL strategy: ", ssl_strategy_label(*saved),
                  " (will retry others if SSL error occurs)");
  } else {
    CORVANE_INFO(LOG_TARGET, "No saved SSL strategy, will try all strategies for UV command: ",
                 subcommand, " with ", args.size(), " args");
  }
  const std::vector<SslStrategy> attempts = ssl_attempt_order(saved);

  for (size_t k = 0; k < attempts.size(); ++k) {
    const SslStrategy strategy = attempts[k];
    const std::string_view label = ssl_strategy_label(strategy);
    const bool is_saved = saved && k == 0;
    const bool is_last = k + 1 == attempts.size();
    CORVANE_INFO(LOG_TARGET, "Trying SSL strategy ", k + 1, "/", attempts.size(), ": ", label,
                 is_saved ? " (saved strategy)" : "");

    Command command = build_uv_command(subcommand, strategy);
    command.add_args(args);
    command.set_stdin(process::Stdio::Null);
    CORVANE_DEBUG(LOG_TARGET, "Executing uv command: ", command_line(command));

    auto run = process::output(command);
    if (!run.ok()) {
      const std::string& e = run.error();
      CORVANE_ERROR(LOG_TARGET, "ERROR: Failed to spawn uv ", subcommand, " command");
      CORVANE_ERROR(LOG_TARGET, "Error kind: ", error_kind(e));
      CORVANE_ERROR(LOG_TARGET, "Error details: ", e);
      const std::string message = "Failed to spawn uv " + std::string(subcommand) +
                                  " command for environment '" + text::clip(env_name) + "': " + e;
      if (is_ssl_error(message)) {
        if (is_saved) {
          CORVANE_WARN(LOG_TARGET, "Saved SSL strategy ", label,
                       " failed with certificate error, will try other strategies: ", message);
        } else {
          CORVANE_WARN(LOG_TARGET, "SSL strategy ", label, " failed with certificate error: ", message);
        }
        if (is_last) {
          CORVANE_ERROR(LOG_TARGET, "All SSL strategies failed!");
          return err(Status::internal(message));
        }
        continue;
      }
      if (is_saved && !is_last) {
        CORVANE_WARN(LOG_TARGET, "Saved SSL strategy ", label,
                     " failed with non-SSL error, will try other strategies: ", message);
        continue;
      }
      CORVANE_ERROR(LOG_TARGET, "UV command failed with non-SSL error using strategy ", label, ": ", message);
      return err(Status::internal(message));
    }

    CapturedOutput output{run->status, std::move(run->stdout_bytes), std::move(run->stderr_bytes)};
    if (output.status.success()) {
      if (!is_saved) {
        CORVANE_INFO(LOG_TARGET, "SSL strategy ", label, " succeeded! Updating saved strategy.");
        CORVANE_INFO("corvane::metadata", "Saving successful SSL strategy: ", label);
        auto saved = metadata::update_env_data([strategy](metadata::EnvData& data) {
          data.corvane.ssl_strategy = strategy;
          return true;
        });
        if (!saved.ok()) CORVANE_WARN(LOG_TARGET, "Failed to save SSL strategy: ", saved.error().to_string());
      }
      return output;
    }

    if (is_ssl_error(text::from_utf8_lossy(output.stderr_bytes))) {
      if (is_saved) {
        CORVANE_WARN(LOG_TARGET, "Saved SSL strategy ", label,
                     " failed with certificate error, will try other strategies");
      } else {
        CORVANE_WARN(LOG_TARGET, "SSL strategy ", label, " failed with certificate error");
      }
      if (is_last) {
        CORVANE_ERROR(LOG_TARGET, "All SSL strategies failed!");
        return output;
      }
      continue;
    }
    if (is_saved && !is_last) {
      CORVANE_WARN(LOG_TARGET, "Saved SSL strategy ", label,
                   " failed with non-SSL error, will try other strategies as environment may have changed");
      continue;
    }
    return output;
  }
  // Unreachable: the last attempt always returns.
  return err(Status::internal("no uv attempt was made"));
}

}  // namespace corvane::uv
