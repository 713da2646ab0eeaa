#pragma once
// The updater: looks for a newer signed release at the configured endpoints,
// downloads it, verifies its minisign signature against the configured
// public key, installs it over the application directory and restarts into
// it. Nothing that has not passed verification reaches the installer: install
// takes only the VerifiedRelease that download hands out.
//
// The start-up sequence is check -> (newer release) download_and_install ->
// restart; the front end only ever calls check.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/plugins/updater/download.hpp"
#include "shell/plugins/updater/manifest.hpp"
#include "shell/plugins/updater/minisign.hpp"
#include "shell/plugins/updater/semver.hpp"
#include "util/result.hpp"

namespace velmora_studio_lib::shell::plugins::updater {

// The release key of this build's platform in the manifest.
inline constexpr const char* kLinuxTarget = "linux-x86_64";

struct UpdaterSettings {
  // Manifest URLs, tried in order until one answers; each must be HTTPS (or
  // plain HTTP to a loopback address).
  std::vector<std::string> endpoints;
  // Base64 of the minisign public-key file the releases are signed with.
  std::string pubkey;
  std::string current_version;
  std::string target = kLinuxTarget;
  // The installed application directory, which an install replaces, and the
  // executable inside it that a restart runs.
  std::filesystem::path app_dir;
  std::string executable_name;
  // The arguments a restart passes on.
  std::vector<std::string> arguments;
  // Where a release archive waits between download and install; the system's
  // temporary directory when empty.
  std::filesystem::path download_dir;
  TransferLimits manifest_limits{std::chrono::seconds(30), std::chrono::seconds(30)};
  TransferLimits download_limits{};
  // The most a release download may bring when the manifest gives no size.
  uint64_t max_download_bytes = 1ull << 30;
  // Files up to this size may carry the legacy (plain) signature form.
  uint64_t max_plain_signed_bytes = minisign::kMaxPlainSignedBytes;

  // The settings of the running application: `app_dir` and
  // `executable_name` from its executable, its arguments, and the
  // "endpoints" and "pubkey" of the updater's plugin configuration.
  static UpdaterSettings for_running_application(const nlohmann::json& plugin_config, std::string current_version);
};

enum class UpdaterErrorKind { EmptyEndpoints, InvalidSettings, Network, Manifest, Signature, Install, Restart };

struct UpdaterError {
  UpdaterErrorKind kind;
  std::string message;

  // "EmptyEndpoints", or the kind with its message: Signature("...").
  std::string debug_text() const;
};

struct Update {
  std::string version;
  std::string current_version;
  std::optional<std::string> notes;
  std::optional<std::string> date;
  PlatformRelease release;
};

// What the front end's check receives: {"version", "currentVersion", "body",
// "date"}, the last two null when the manifest has none.
nlohmann::json update_record(const Update& update);

// A downloaded release archive whose signature has been verified.
class VerifiedRelease {
 public:
  const Update& update() const { return update_; }
  const std::filesystem::path& archive() const { return archive_; }

 private:
  friend class Updater;
  VerifiedRelease(Update update, std::filesystem::path archive)
      : update_(std::move(update)), archive_(std::move(archive)) {}
  Update update_;
  std::filesystem::path archive_;
};

class Updater {
 public:
  // Fails with EmptyEndpoints without an endpoint, and with InvalidSettings
  // for a public key or current version that does not parse.
  static corvane::Result<Updater, UpdaterError> create(UpdaterSettings settings);

  // The newer release, or nullopt when the manifest's version is not above
  // the current one. `limit`, when given, ends each manifest transfer that
  // takes longer (a caller that gives up waiting must not leave one running).
  corvane::Result<std::optional<Update>, UpdaterError> check(
      std::optional<std::chrono::milliseconds> limit = std::nullopt) const;

  // Downloads the release and verifies it. A release not newer than the
  // running one is refused before anything is fetched, and so is one whose
  // signature's trusted comment does not name its version ("version:<v>"):
  // the signature binds the comment, so only the comment binds the version.
  // A release without a valid signature by the configured key is deleted,
  // and the reason logged.
  corvane::Result<VerifiedRelease, UpdaterError> download(const Update& update) const;

  // Installs a verified release over the application directory and removes
  // the archive.
  corvane::Result<void, UpdaterError> install(const VerifiedRelease& release) const;

  corvane::Result<void, UpdaterError> download_and_install(const Update& update) const;

  // Runs the installed executable with the same arguments in place of this
  // process; returns only when that fails.
  corvane::Result<void, UpdaterError> restart() const;

 private:
  Updater(UpdaterSettings settings, minisign::PublicKey key, SemVer current)
      : settings_(std::move(settings)), key_(key), current_(std::move(current)) {}

  UpdaterSettings settings_;
  minisign::PublicKey key_;
  SemVer current_;
};

}  // namespace velmora_studio_lib::shell::plugins::updater
