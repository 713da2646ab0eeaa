#pragma once
// The system checks of a first start of a version: the package index and its
// file host reachable over HTTPS, free disk space, the operating system, the
// extracted Python runtime, the `uv` program (a real environment made and a
// package installed) and OpenSSL. Each answers one result; none fails.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "uv/uv_commands.hpp"

namespace velmora_studio_lib::startup {

enum class CheckStatus : uint8_t { Passed = 0, Failed = 1 };

struct PreflightCheckResult {
  std::string id;
  std::string name;
  std::string message;
  std::optional<std::string> details;
  CheckStatus status = CheckStatus::Passed;

  PreflightCheckResult(std::string_view check_id, std::string_view check_name, CheckStatus check_status,
                       std::string check_message)
      : id(check_id), name(check_name), message(std::move(check_message)), status(check_status) {}

  // The same result with the details text set.
  PreflightCheckResult with_details(std::string text) &&;
  bool passed() const { return status == CheckStatus::Passed; }
};

struct CheckSettings {
  // HTTP(S) roots without a path.
  std::string package_index_url = "https://pypi.org";
  std::string file_host_url = "https://files.pythonhosted.org";
  std::chrono::milliseconds request_timeout{5000};
  double recommended_free_gib = 20.0;
  std::chrono::milliseconds uv_test_limit{30000};
  std::filesystem::path os_release = "/etc/os-release";
};

// The package index and its file host this program's checks reach: build
// settings, compiled into each program (build_settings/), so that the test
// build reaches loopback hosts of its own.
struct PackageHosts {
  std::string index_url;
  std::string file_host_url;
};
PackageHosts package_hosts();

inline constexpr std::string_view kPackageIndexName = "PyPI";
inline constexpr std::string_view kUvTestDir = ".preflight_test";
inline constexpr std::string_view kUvTestEnvName = "preflight-test";
// 108 bytes: the smallest project that makes uv create an environment and
// install one package.
inline constexpr std::string_view kUvTestProject =
    "[project]\n"
    "name = \"preflight-test\"\n"
    "version = \"0.1.0\"\n"
    "requires-python = \">=3.13\"\n"
    "dependencies = [\"iniconfig\"]\n";

// The host name of a URL ("files.pythonhosted.org"); the text itself when it
// has no scheme.
std::string host_of(std::string_view url);

// HEAD to the root URL within the request timeout: any 2xx passes.
PreflightCheckResult check_pypi_connectivity(const CheckSettings& settings);
PreflightCheckResult check_pythonhosted_connectivity(const CheckSettings& settings);

// The free space of the file system holding `dir`.
PreflightCheckResult check_disk_space(const std::filesystem::path& dir, const CheckSettings& settings);
// The verdict for a known (or unknown) number of available bytes.
PreflightCheckResult disk_space_result(std::optional<uint64_t> available_bytes, double recommended_free_gib);

// The distribution named by the os-release file; always passes on Linux.
PreflightCheckResult check_os_compatibility(const CheckSettings& settings);
// The verdict for an OS name and version text; macOS versions before 11 fail.
PreflightCheckResult os_compatibility_result(std::string_view name, std::string_view version, bool macos);

// <app data>/python-runtime/python/bin/python3: absent passes (it is
// extracted later); otherwise it must run in isolated mode.
PreflightCheckResult check_python_binary(const std::filesystem::path& app_data_dir);

// <sidecar dir>/uv must run and, within the settings' limit, sync a test
// project under <app data>/.preflight_test. Blocks its caller meanwhile.
PreflightCheckResult check_uv_binary(const std::filesystem::path& sidecar_dir,
                                     const std::filesystem::path& app_data_dir, const CheckSettings& settings);

PreflightCheckResult check_openssl_support();

// The uv test's channel: the worker's one answer, or that it ended without
// one; and whether the check stopped waiting, in which case the worker
// removes the test directory itself once uv has ended.
struct UvSyncChannel {
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<corvane::StatusOr<corvane::uv::CapturedOutput>> outcome;
  bool worker_ended = false;
  bool receiver_gone = false;
};

// The worker's body: `uv sync --directory <test dir>`; answers on the channel.
void run_uv_sync_test(std::string test_dir, std::shared_ptr<UvSyncChannel> channel);

}  // namespace velmora_studio_lib::startup
