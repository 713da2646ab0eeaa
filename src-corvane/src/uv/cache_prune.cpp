#include "uv/cache_prune.hpp"

#include <charconv>
#include <cstdio>

#include "util/blocking_pool.hpp"
#include "util/global_state.hpp"
#include "util/logging.hpp"
#include "process/process.hpp"
#include "util/text.hpp"
#include "uv/uv_commands.hpp"

namespace corvane::uv {
namespace {

// Its records keep the target of the gRPC server, whose every start runs one.
constexpr char PRUNE_LOG_TARGET[] = "corvane::server";


constexpr std::string_view WHITESPACE = " \t\n\r\f\v";

// "Some(<code>)", or "None" when a signal ended the run.
std::string exit_code_text(const process::ExitStatus& status) {
  return status.code ? "Some(" + std::to_string(*status.code) + ")" : "None";
}

// An unsigned 64-bit decimal with an optional leading "+".
std::optional<uint64_t> parse_size(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

process::Command uv(std::vector<std::string> args) {
  process::Command command(util::global_state::get_uv_path());
  command.add_args(args).set_stdin(process::Stdio::Null);
  return command;
}

void measure(const std::string& cache_dir) {
  auto run = process::output(uv({"cache", "size", "--preview-features", "cache-size", "--cache-dir", cache_dir}));
  if (!run) {
    CORVANE_ERROR(PRUNE_LOG_TARGET, "Failed to execute UV cache size command: ", run.error());
    return;
  }
  if (!run->status.success()) {
    CORVANE_ERROR(PRUNE_LOG_TARGET, "Failed to get UV cache size (exit code: ", exit_code_text(run->status), ")");
    if (!run->stderr_bytes.empty()) {
      CORVANE_ERROR(PRUNE_LOG_TARGET, "UV cache size error: ", text::from_utf8_lossy(run->stderr_bytes));
    }
    return;
  }
  std::string output = text::from_utf8_lossy(run->stdout_bytes);
  const size_t first = output.find_first_not_of(WHITESPACE);
  const std::string trimmed =
      first == std::string::npos ? std::string() : output.substr(first, output.find_last_not_of(WHITESPACE) - first + 1);
  if (std::optional<uint64_t> bytes = parse_size(trimmed)) {
    char megabytes[64];
    std::snprintf(megabytes, sizeof megabytes, "%.2f", static_cast<double>(*bytes) / 1048576.0);
    CORVANE_INFO(PRUNE_LOG_TARGET, "UV cache size before prune: ", megabytes, " MB (", *bytes, " bytes)");
  } else {
    CORVANE_INFO(PRUNE_LOG_TARGET, "UV cache size before prune: ", trimmed, " bytes");
  }
}

void prune(const std::string& cache_dir) {
  auto run = process::output(uv({"cache", "prune", "--cache-dir", cache_dir}));
  if (!run) {
    CORVANE_ERROR(PRUNE_LOG_TARGET, "Failed to execute UV cache prune: ", run.error());
    return;
  }
  if (run->status.success()) {
    CORVANE_INFO(PRUNE_LOG_TARGET, "UV cache prune completed successfully");
    if (!run->stdout_bytes.empty()) {
      CORVANE_INFO(PRUNE_LOG_TARGET, "UV cache prune output: ", text::from_utf8_lossy(run->stdout_bytes));
    }
    return;
  }
  CORVANE_ERROR(PRUNE_LOG_TARGET, "UV cache prune failed with exit code: ", exit_code_text(run->status));
  if (!run->stderr_bytes.empty()) {
    CORVANE_ERROR(PRUNE_LOG_TARGET, "UV cache prune error: ", text::from_utf8_lossy(run->stderr_bytes));
  }
}

}  // namespace

void spawn_uv_cache_prune() {
  CORVANE_INFO(PRUNE_LOG_TARGET, "Starting UV cache prune in background...");
  util::blocking_pool::submit(prune_uv_cache, [](const char* failure) {
    CORVANE_ERROR(PRUNE_LOG_TARGET, "UV cache prune task panicked: ", failure);
  });
}

void prune_uv_cache() {
  std::optional<std::string> cache_dir = uv::get_uv_cache_dir();
  if (!cache_dir) {
    CORVANE_ERROR(PRUNE_LOG_TARGET, "UV cache prune skipped: could not get custom cache directory");
    return;
  }
  measure(*cache_dir);
  prune(*cache_dir);
}

}  // namespace corvane::uv
