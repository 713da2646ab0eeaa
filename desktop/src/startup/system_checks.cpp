/*
 * Implements the individual system checks, each answering a PreflightCheckResult instead of an
 * error: an id, a shown name, passed or failed, a message and optional details. The network checks
 * send a HEAD request to a configured URL, the disk check reads statvfs, and the OS check reads an
 * os-release file. The Python and uv checks run those binaries as subprocesses. The uv check runs
 * a real sync on a detached worker thread, meeting it through a mutex-guarded channel so it can
 * stop waiting at a time limit while exactly one side removes the test directory.
 * disk_space_result and os_compatibility_result take plain values and hold the pass and fail
 * decisions apart from the probing.
 */
#include "startup/system_checks.hpp"

#include <sys/statvfs.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <thread>

#include "core/http_client.hpp"
#include "process/process.hpp"
#include "util/logging.hpp"
#include "util/text.hpp"
#include "util/trim.hpp"

namespace velmora_studio_lib::startup {
namespace {

namespace fs = std::filesystem;
namespace process = corvane::process;

constexpr const char* kTarget = "velmora_studio_lib::preflight_checks";
constexpr std::string_view kNetworkAdvice = "Check your network connection.";
constexpr std::string_view kUvFailedDetails =
    "UV failed to create a test virtual environment and install a package. This may be caused by antivirus "
    "software, insufficient permissions, network issues, or firewall blocking PyPI access.";

std::string quoted(const fs::path& path) { return corvane::text::quote(path.string()); }

// snprintf rounds to the given decimals: fixed(2.345678, 2) gives "2.35" and fixed(10.0, 0) gives
// "10".
std::string fixed(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

// Keeps everything before the first line feed; with none, find gives npos and substr keeps the
// whole text. A carriage return before the line feed is kept.
std::string first_line(std::string_view bytes) {
  const std::string text = corvane::text::from_utf8_lossy(bytes);
  return text.substr(0, text.find('\n'));
}

std::string trimmed(std::string_view text) { return std::string(corvane::text::trim_unicode(text)); }

// The package index and its file host share the check; `shown` is the name
// their texts use.
PreflightCheckResult check_reachable(std::string_view id, std::string_view name, const std::string& shown,
                                     const std::string& url, std::chrono::milliseconds timeout) {
  CORVANE_DEBUG(kTarget, "Starting ", shown, " connectivity check");
  auto answer = velmora_studio_lib::http_client::head(url, timeout);
  if (!answer) {
    // A client that could not be built gets its own message with no details. Every other error
    // kind is reported as "Unable to reach" with the network advice.
    if (answer.error().kind == http_client::HeadError::Kind::Client) {
      CORVANE_DEBUG(kTarget, "Failed to create HTTP client: ", answer.error().text);
      return {id, name, CheckStatus::Failed, "Failed to initialize network client"};
    }
    CORVANE_DEBUG(kTarget, shown, " connectivity check: Error - ", answer.error().text);
    return PreflightCheckResult(id, name, CheckStatus::Failed, "Unable to reach " + shown)
        .with_details(std::string(kNetworkAdvice));
  }
  const long status = *answer;
  // Only statuses 200 to 299 pass. For 404 the message is "<shown> returned status: 404 " followed
  // by the reason phrase, or by "<unknown status code>" when none is known.
  if (status >= 200 && status <= 299) {
    CORVANE_DEBUG(kTarget, shown, " connectivity check: Success");
    return {id, name, CheckStatus::Passed, shown + " is accessible"};
  }
  const std::string status_text =
      std::to_string(status) + " " + std::string(http_client::reason_phrase(status).value_or("<unknown status code>"));
  CORVANE_DEBUG(kTarget, shown, " connectivity check: Failed with status ", status_text);
  return PreflightCheckResult(id, name, CheckStatus::Failed, shown + " returned status: " + status_text)
      .with_details(std::string(kNetworkAdvice));
}

// The value of KEY in an os-release file, quotes removed; none when absent.
std::optional<std::string> os_release_value(const fs::path& file, std::string_view key) {
  // A missing or unreadable file leaves the stream failed, so getline stops at once and the answer
  // is none.
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    // The line must be longer than the key and have "=" right after it. So NAME matches neither
    // PRETTY_NAME nor NAMEX=, and no whitespace around the key is accepted.
    if (line.size() <= key.size() || line.compare(0, key.size(), key) != 0 || line[key.size()] != '=') continue;
    std::string value = line.substr(key.size() + 1);
    // One pair of matching quotes is stripped: VERSION_ID="11.2" gives 11.2. Unmatched quotes
    // stay.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    return value;
  }
  return std::nullopt;
}

// "11" of "11.2.3" as an unsigned 32-bit number, with an optional "+".
std::optional<uint32_t> major_version(std::string_view version) {
  // "13.4.1" gives 13 and "+14" gives 14. "Unknown" fails from_chars and "13a" fails the end test,
  // so both give none. A value beyond uint32 range gives none through result_out_of_range.
  std::string_view major = version.substr(0, version.find('.'));
  if (!major.empty() && major.front() == '+') major.remove_prefix(1);
  if (major.empty()) return std::nullopt;
  uint32_t value = 0;
  auto [end, ec] = std::from_chars(major.data(), major.data() + major.size(), value);
  if (ec != std::errc() || end != major.data() + major.size()) return std::nullopt;
  return value;
}

void remove_quietly(const fs::path& dir) {
  std::error_code ignored;
  fs::remove_all(dir, ignored);
}

PreflightCheckResult uv_result(CheckStatus status, std::string message, std::optional<std::string> details = {}) {
  PreflightCheckResult result("uv_binary", "UV package manager", status, std::move(message));
  result.details = std::move(details);
  return result;
}

}  // namespace

// Rvalue-qualified, so it chains onto a freshly built result and moves it out instead of copying
// it.
PreflightCheckResult PreflightCheckResult::with_details(std::string text) && {
  details = std::move(text);
  return std::move(*this);
}

std::string host_of(std::string_view url) {
  const auto scheme = url.find("://");
  if (scheme == std::string_view::npos) return std::string(url);
  std::string_view rest = url.substr(scheme + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (auto at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  if (!rest.empty() && rest.front() == '[') return std::string(rest.substr(0, rest.find(']') + 1));
  return std::string(rest.substr(0, rest.find(':')));
}

PreflightCheckResult check_pypi_connectivity(const CheckSettings& settings) {
  return check_reachable("pypi_connectivity", "PyPI connectivity", std::string(kPackageIndexName),
                         settings.package_index_url, settings.request_timeout);
}

PreflightCheckResult check_pythonhosted_connectivity(const CheckSettings& settings) {
  // The file host's shown name is its URL's host part, while the package index uses the fixed
  // kPackageIndexName.
  return check_reachable("pythonhosted_connectivity", "Pythonhosted connectivity", host_of(settings.file_host_url),
                         settings.file_host_url, settings.request_timeout);
}

// Takes a plain byte count divided by 1024 cubed. For example, 5368709120 bytes shows "5.0 GB
// available". Against a recommendation of 10, that fails with "At least 10 GB of free space is
// recommended".
PreflightCheckResult disk_space_result(std::optional<uint64_t> available_bytes, double recommended_free_gib) {
  constexpr std::string_view id = "disk_space";
  constexpr std::string_view name = "Disk space";
  // None means the free space could not be read, which fails the check rather than passing it.
  if (!available_bytes) {
    CORVANE_DEBUG(kTarget, "Disk space check: Unable to determine disk space");
    return {id, name, CheckStatus::Failed, "Unable to determine available disk space"};
  }
  const double gib = static_cast<double>(*available_bytes) / (1024.0 * 1024.0 * 1024.0);
  CORVANE_DEBUG(kTarget, "Disk space check: ", fixed(gib, 2), " GB available");
  std::string message = fixed(gib, 1) + " GB available";
  if (gib < recommended_free_gib) {
    return PreflightCheckResult(id, name, CheckStatus::Failed, std::move(message))
        .with_details("At least " + fixed(recommended_free_gib, 0) + " GB of free space is recommended");
  }
  return {id, name, CheckStatus::Passed, std::move(message)};
}

PreflightCheckResult check_disk_space(const fs::path& dir, const CheckSettings& settings) {
  CORVANE_DEBUG(kTarget, "Starting disk space check");
  struct statvfs info {};
  std::optional<uint64_t> available;
  // f_bavail counts the blocks available to unprivileged users, and multiplying by f_frsize gives
  // bytes.
  if (::statvfs(dir.c_str(), &info) == 0) available = static_cast<uint64_t>(info.f_bavail) * info.f_frsize;
  return disk_space_result(available, settings.recommended_free_gib);
}

PreflightCheckResult os_compatibility_result(std::string_view name, std::string_view version, bool macos) {
  constexpr std::string_view id = "os_compatibility";
  constexpr std::string_view check_name = "Operating system";
  const auto major = major_version(version);
  // Outside macOS, or when the version has no numeric major part, the check passes with the raw
  // name and version. An unreadable os-release gives "Unknown Unknown".
  if (!macos || !major) return {id, check_name, CheckStatus::Passed, std::string(name) + " " + std::string(version)};
  const std::string message = "macOS " + std::string(version);
  // On macOS, "10.15.7" has major 10 and fails with the Big Sur advice, while "11.0" and later
  // pass.
  if (*major >= 11) return {id, check_name, CheckStatus::Passed, message};
  return PreflightCheckResult(id, check_name, CheckStatus::Failed, message)
      .with_details("macOS 11 (Big Sur) or later is recommended");
}

PreflightCheckResult check_os_compatibility(const CheckSettings& settings) {
  CORVANE_DEBUG(kTarget, "Starting OS compatibility check");
  const std::string name = os_release_value(settings.os_release, "NAME").value_or("Unknown");
  const std::string version = os_release_value(settings.os_release, "VERSION_ID").value_or("Unknown");
  CORVANE_DEBUG(kTarget, "OS compatibility check: ", name, " ", version);
#ifdef __APPLE__
  return os_compatibility_result(name, version, true);
#else
  return os_compatibility_result(name, version, false);
#endif
}

PreflightCheckResult check_python_binary(const fs::path& app_data_dir) {
  constexpr std::string_view id = "python_binary";
  constexpr std::string_view name = "Python runtime";
  CORVANE_DEBUG(kTarget, "Starting Python binary check");
  // The path is fixed under the app data directory. A missing binary counts as passed, with the
  // message that extraction happens on start-up.
  const fs::path python = app_data_dir / "python-runtime" / "python" / "bin" / "python3";
  CORVANE_DEBUG(kTarget, "Checking Python binary at: ", quoted(python));
  std::error_code error;
  if (!fs::exists(python, error)) {
    CORVANE_DEBUG(kTarget, "Python binary check: Python not yet extracted at ", quoted(python));
    return {id, name, CheckStatus::Passed, "Python will be extracted on startup"};
  }

  std::string version = "Python";
  // The version probe only supplies text. If it cannot run, exits non-zero or prints nothing, the
  // version stays "Python" and the check goes on.
  if (auto ran = process::output(process::Command(python.string()).arg("--version")); ran && ran->status.success()) {
    if (std::string line = first_line(ran->stdout_bytes); !line.empty()) version = line;
  }
  CORVANE_DEBUG(kTarget, "Python version: ", version);

  CORVANE_DEBUG(kTarget, "Testing Python in isolated mode (required by UV)");
  // The real test runs Python with -I, which ignores PYTHON environment variables and the user
  // site, and imports encodings. It must then print OK.
  auto isolated = process::output(
      process::Command(python.string()).arg("-I").arg("-c").arg("import encodings; import sys; print('OK')"));
  // A process that could not be started at all is told apart from a non-zero exit, below.
  if (!isolated) {
    CORVANE_DEBUG(kTarget, "Python binary check: Error executing Python in isolated mode - ", isolated.error());
    return PreflightCheckResult(id, name, CheckStatus::Failed, "Cannot execute Python binary")
        .with_details(
            "Python binary may be blocked by antivirus or security software, or may have incorrect permissions");
  }
  if (!isolated->status.success()) {
    const std::string stderr_text = corvane::text::from_utf8_lossy(isolated->stderr_bytes);
    CORVANE_DEBUG(kTarget, "Python binary check: Isolated mode failed - stderr: ", stderr_text);
    // Stderr is matched against known texts in order: codec-registration errors first, then
    // library-load errors. Anything else gives a generic failure carrying the trimmed stderr.
    if (stderr_text.find("no codec search functions registered") != std::string::npos ||
        stderr_text.find("failed to get the Python codec") != std::string::npos) {
      return PreflightCheckResult(id, name, CheckStatus::Failed, "Python encodings module is missing or corrupted")
          .with_details(
              "Python cannot initialize its filesystem encoding system. This typically indicates incomplete "
              "extraction or antivirus interference. Try restarting the app or adding an exception in your "
              "antivirus software.");
    }
    if (stderr_text.find("DLL") != std::string::npos || stderr_text.find("shared library") != std::string::npos) {
      return PreflightCheckResult(id, name, CheckStatus::Failed, "Python is missing required DLL/library files")
          .with_details(
              "This typically indicates incomplete extraction or antivirus quarantine. Try restarting the app or "
              "checking your antivirus quarantine.");
    }
    return PreflightCheckResult(id, name, CheckStatus::Failed, "Python cannot run in isolated mode")
        .with_details("UV requires Python to work in isolated mode, but this Python installation fails that test. "
                      "Error: " + trimmed(stderr_text));
  }
  // Success needs a zero exit and "OK" somewhere in the trimmed stdout; a zero exit without it
  // still fails.
  if (trimmed(corvane::text::from_utf8_lossy(isolated->stdout_bytes)).find("OK") != std::string::npos) {
    CORVANE_DEBUG(kTarget, "Python binary check: Success - ", version, " (isolated mode verified)");
    return {id, name, CheckStatus::Passed, "Python is working (" + trimmed(version) + ")"};
  }
  CORVANE_DEBUG(kTarget, "Python binary check: Isolated mode test produced unexpected output");
  return PreflightCheckResult(id, name, CheckStatus::Failed, "Python isolated mode test failed")
      .with_details(
          "Python runs but the isolated mode test did not produce expected output. The installation may be "
          "corrupted.");
}

// Runs on a detached thread and holds its own share of the channel, so the channel lives until the
// last side is done. A test path that is not valid UTF-8 skips uv and ends with no outcome, which
// the waiting side reports as a timeout.
void run_uv_sync_test(std::string test_dir, std::shared_ptr<UvSyncChannel> channel) {
  std::optional<corvane::StatusOr<corvane::uv::CapturedOutput>> outcome;
  if (corvane::text::is_valid_utf8(test_dir)) {
    outcome.emplace(corvane::uv::run_uv_with_ssl_retry("sync", {"--directory", test_dir}, kUvTestEnvName));
  }
  // Setting worker_ended and reading receiver_gone under the same lock means exactly one side
  // removes the test directory, whichever reaches the lock second.
  std::lock_guard lock(channel->mutex);
  channel->worker_ended = true;
  if (channel->receiver_gone) {
    // The check gave up waiting; uv has ended now, so nothing works in the
    // test directory any more.
    remove_quietly(test_dir);
    return;
  }
  channel->outcome = std::move(outcome);
  channel->changed.notify_all();
}

PreflightCheckResult check_uv_binary(const fs::path& sidecar_dir, const fs::path& app_data_dir,
                                     const CheckSettings& settings) {
  CORVANE_DEBUG(kTarget, "Starting uv binary check with functional test");
  const fs::path uv = sidecar_dir / "uv";
  CORVANE_DEBUG(kTarget, "Checking uv binary at: ", quoted(uv));
  std::error_code error;
  // Failures are told apart in order: a missing file, a process that cannot start, a non-zero
  // --version exit, then the functional test.
  if (!fs::exists(uv, error)) {
    CORVANE_DEBUG(kTarget, "uv binary check: File not found at ", quoted(uv));
    return uv_result(CheckStatus::Failed, "UV binary not found",
                     "The UV package manager is required for Python environment management");
  }
  auto ran = process::output(process::Command(uv.string()).arg("--version"));
  if (!ran) {
    CORVANE_DEBUG(kTarget, "uv binary check: Error executing uv - ", ran.error());
    return uv_result(CheckStatus::Failed, "Cannot execute UV binary",
                     "UV binary may be blocked by antivirus or security software, or may have incorrect permissions");
  }
  if (!ran->status.success()) {
    CORVANE_DEBUG(kTarget, "uv binary check: Version command failed with status ", ran->status.to_string());
    return uv_result(CheckStatus::Failed, "UV command failed",
                     "The UV binary exists but failed to execute. It may be corrupted or blocked by security "
                     "software.");
  }
  // An empty first line falls back to "uv" in the passed message.
  std::string version = first_line(ran->stdout_bytes);
  if (version.empty()) version = "uv";
  CORVANE_DEBUG(kTarget, "uv version: ", version);

  const fs::path test_dir = app_data_dir / kUvTestDir;
  // A leftover test directory is removed first, so the sync starts from an empty project holding
  // only the freshly written pyproject.toml.
  remove_quietly(test_dir);
  fs::create_directories(test_dir, error);
  if (error) {
    CORVANE_DEBUG(kTarget, "uv binary check: Failed to create test directory - ", error.message());
    return uv_result(CheckStatus::Failed, "Cannot create test directory",
                     "Failed to create test directory in app data location: " + error.message());
  }
  {
    std::ofstream out(test_dir / "pyproject.toml", std::ios::binary | std::ios::trunc);
    out << kUvTestProject;
    out.close();
    // The stream is checked after close, so a failure on the final flush counts too. The partial
    // directory is then removed.
    if (!out) {
      const std::string reason = std::strerror(errno);
      CORVANE_DEBUG(kTarget, "uv binary check: Failed to write pyproject.toml - ", reason);
      remove_quietly(test_dir);
      return uv_result(CheckStatus::Failed, "Cannot write to app directory", "Failed to write test file: " + reason);
    }
  }

  CORVANE_DEBUG(kTarget, "uv binary check: Attempting to create test venv and install package at ", quoted(test_dir));
  auto channel = std::make_shared<UvSyncChannel>();
  // The thread gets a string copy of the path and the channel by shared pointer, so it holds
  // nothing owned by this frame.
  std::thread(run_uv_sync_test, test_dir.string(), channel).detach();

  std::unique_lock lock(channel->mutex);
  // Waits at most uv_test_limit. The predicate guards against spurious wake-ups and returns at
  // once if the worker has already ended.
  channel->changed.wait_for(lock, settings.uv_test_limit, [&] { return channel->worker_ended; });
  // No outcome means either the limit passed or the worker ended without running uv.
  if (!channel->outcome) {
    CORVANE_DEBUG(kTarget, "uv binary check: sync command timed out after ",
                  settings.uv_test_limit.count() / 1000.0, " seconds");
    // This is set while the lock is held, so a worker still running sees it when it takes the lock
    // and does the cleanup itself.
    channel->receiver_gone = true;
    // A worker still running uv removes the directory once uv has ended.
    if (channel->worker_ended) remove_quietly(test_dir);
    return uv_result(CheckStatus::Failed, "UV operation timed out",
                     "UV took too long to create an environment and install a package. This may indicate network "
                     "issues, slow disk I/O, or antivirus interference.");
  }
  // The outcome is moved out before unlocking. The worker no longer touches the channel, so the
  // directory can be removed without the lock.
  auto outcome = std::move(*channel->outcome);
  lock.unlock();
  remove_quietly(test_dir);
  // A uv launch error and a non-zero sync exit give the same message and details; only the debug
  // log differs.
  if (!outcome) {
    CORVANE_DEBUG(kTarget, "uv binary check: UV command failed - ", outcome.error().message());
    return uv_result(CheckStatus::Failed, "UV cannot create environments or install packages",
                     std::string(kUvFailedDetails));
  }
  if (!outcome->status.success()) {
    CORVANE_DEBUG(kTarget, "uv binary check: sync failed - stdout: ",
                  corvane::text::from_utf8_lossy(outcome->stdout_bytes),
                  ", stderr: ", corvane::text::from_utf8_lossy(outcome->stderr_bytes));
    return uv_result(CheckStatus::Failed, "UV cannot create environments or install packages",
                     std::string(kUvFailedDetails));
  }
  CORVANE_DEBUG(kTarget, "uv binary check: sync completed successfully");
  return uv_result(CheckStatus::Passed, "UV can create environments and install packages (" + trimmed(version) + ")");
}

// Passes unconditionally, with a fixed not-applicable message.
PreflightCheckResult check_openssl_support() {
  return {"openssl_support", "OpenSSL support", CheckStatus::Passed, "Not applicable on this platform"};
}

}  // namespace velmora_studio_lib::startup
