#include "shell/plugins/updater/updater.hpp"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>

#include "shell/plugins/updater/install.hpp"
#include "shell/plugins/updater/restart.hpp"
#include "util/logging.hpp"

namespace velmora_studio_lib::shell::plugins::updater {
namespace {

namespace fs = std::filesystem;

constexpr const char* kLogTarget = "velmora_studio_lib::shell::plugins::updater";

UpdaterError error(UpdaterErrorKind kind, std::string message) { return UpdaterError{kind, std::move(message)}; }

const char* kind_name(UpdaterErrorKind kind) {
  switch (kind) {
    case UpdaterErrorKind::EmptyEndpoints: return "EmptyEndpoints";
    case UpdaterErrorKind::InvalidSettings: return "InvalidSettings";
    case UpdaterErrorKind::Network: return "Network";
    case UpdaterErrorKind::Manifest: return "Manifest";
    case UpdaterErrorKind::Signature: return "Signature";
    case UpdaterErrorKind::Install: return "Install";
    case UpdaterErrorKind::Restart: return "Restart";
  }
  return "Unknown";
}

nlohmann::json text_or_null(const std::optional<std::string>& text) {
  return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

}  // namespace

UpdaterSettings UpdaterSettings::for_running_application(const nlohmann::json& plugin_config,
                                                         std::string current_version) {
  UpdaterSettings settings;
  if (const auto endpoints = plugin_config.find("endpoints");
      endpoints != plugin_config.end() && endpoints->is_array()) {
    for (const auto& endpoint : *endpoints) {
      if (endpoint.is_string()) settings.endpoints.push_back(endpoint.get<std::string>());
    }
  }
  if (const auto pubkey = plugin_config.find("pubkey"); pubkey != plugin_config.end() && pubkey->is_string()) {
    settings.pubkey = pubkey->get<std::string>();
  }
  settings.current_version = std::move(current_version);
  std::error_code ec;
  const fs::path executable = fs::read_symlink("/proc/self/exe", ec);
  settings.app_dir = executable.parent_path();
  settings.executable_name = executable.filename().string();
  settings.arguments = current_arguments();
  return settings;
}

std::string UpdaterError::debug_text() const {
  if (kind == UpdaterErrorKind::EmptyEndpoints) return kind_name(kind);
  return std::string(kind_name(kind)) + "(" + nlohmann::json(message).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + ")";
}

nlohmann::json update_record(const Update& update) {
  return nlohmann::json{{"version", update.version},
                        {"currentVersion", update.current_version},
                        {"body", text_or_null(update.notes)},
                        {"date", text_or_null(update.date)}};
}

corvane::Result<Updater, UpdaterError> Updater::create(UpdaterSettings settings) {
  if (settings.endpoints.empty()) return corvane::err(error(UpdaterErrorKind::EmptyEndpoints, "no update endpoint"));
  for (const auto& endpoint : settings.endpoints) {
    // Over plain HTTP anyone on the way could offer an older signed release.
    if (!is_secure_endpoint(endpoint)) {
      return corvane::err(error(UpdaterErrorKind::InvalidSettings, "the update endpoint is not https: " + endpoint));
    }
  }
  auto key = minisign::parse_public_key(settings.pubkey);
  if (!key) return corvane::err(error(UpdaterErrorKind::InvalidSettings, "the update public key: " + key.error()));
  auto current = parse_semver(settings.current_version);
  if (!current) {
    return corvane::err(error(UpdaterErrorKind::InvalidSettings,
                              "the current version \"" + settings.current_version + "\" is not a semantic version"));
  }
  return Updater(std::move(settings), *key, std::move(*current));
}

corvane::Result<std::optional<Update>, UpdaterError> Updater::check(std::optional<std::chrono::milliseconds> limit) const {
  TransferLimits limits = settings_.manifest_limits;
  if (limit) limits.overall = std::min(limits.overall, *limit);
  std::optional<UpdaterError> last_error;
  for (const auto& endpoint : settings_.endpoints) {
    auto text = fetch_text(endpoint, limits, kMaxManifestBytes, /*https_only=*/true);
    if (!text) {
      last_error = error(UpdaterErrorKind::Network, std::move(text).error());
      continue;
    }
    auto manifest = parse_manifest(*text);
    if (!manifest) {
      last_error = error(UpdaterErrorKind::Manifest, endpoint + ": " + manifest.error());
      continue;
    }
    if (compare(manifest->version, current_) != std::strong_ordering::greater) return std::optional<Update>();
    const auto release = manifest->platforms.find(settings_.target);
    if (release == manifest->platforms.end()) {
      return corvane::err(error(UpdaterErrorKind::Manifest,
                                "the release " + manifest->version_text + " has no build for " + settings_.target));
    }
    return std::optional<Update>(Update{manifest->version_text, settings_.current_version, manifest->notes,
                                        manifest->date, release->second});
  }
  return corvane::err(*last_error);
}

corvane::Result<VerifiedRelease, UpdaterError> Updater::download(const Update& update) const {
  const auto refuse = [&](const std::string& reason) {
    CORVANE_WARN(kLogTarget, "Update ", update.version, " is not installed: ", reason);
    return corvane::err(error(UpdaterErrorKind::Signature, reason));
  };
  const auto version = parse_semver(update.version);
  if (!version || compare(*version, current_) != std::strong_ordering::greater) {
    return refuse("it is not newer than the running " + settings_.current_version);
  }
  auto signature = minisign::parse_signature(update.release.signature);
  if (!signature) return refuse("its signature is unusable: " + signature.error());
  // Checked again once the comment's own signature is verified below.
  const auto signed_for = minisign::signed_version(*signature);
  if (signed_for != update.version) {
    return refuse("its signature is for " + (signed_for ? "version " + *signed_for : std::string("no named version")) +
                  ", not for " + update.version);
  }

  std::error_code ec;
  const fs::path dir = settings_.download_dir.empty() ? fs::temp_directory_path(ec) : settings_.download_dir;
  std::string pattern = (dir / "velmora-studio-update-XXXXXX").string();
  const int fd = ::mkstemp(pattern.data());
  if (fd < 0) {
    return corvane::err(error(UpdaterErrorKind::Install, "cannot create the download file in " + dir.string() +
                                                             ": " + std::error_code(errno, std::generic_category()).message()));
  }
  ::close(fd);
  const fs::path archive(pattern);
  const uint64_t max_bytes = update.release.size.value_or(settings_.max_download_bytes);
  if (auto fetched = fetch_to_file(update.release.url, archive, settings_.download_limits, max_bytes); !fetched) {
    fs::remove(archive, ec);
    return corvane::err(error(UpdaterErrorKind::Network, std::move(fetched).error()));
  }
  if (auto verified = minisign::verify_file(key_, *signature, archive, settings_.max_plain_signed_bytes); !verified) {
    fs::remove(archive, ec);
    return refuse(verified.error());
  }
  return VerifiedRelease(update, archive);
}

corvane::Result<void, UpdaterError> Updater::install(const VerifiedRelease& release) const {
  auto installed = install_release(release.archive(), settings_.app_dir, settings_.executable_name);
  std::error_code ec;
  fs::remove(release.archive(), ec);
  if (!installed) {
    CORVANE_WARN(kLogTarget, "Update ", release.update().version, " is not installed: ", installed.error());
    return corvane::err(error(UpdaterErrorKind::Install, std::move(installed).error()));
  }
  return {};
}

corvane::Result<void, UpdaterError> Updater::download_and_install(const Update& update) const {
  auto release = download(update);
  if (!release) return corvane::err(std::move(release).error());
  return install(*release);
}

corvane::Result<void, UpdaterError> Updater::restart() const {
  auto restarted = restart_into(settings_.app_dir / settings_.executable_name, settings_.arguments);
  return corvane::err(error(UpdaterErrorKind::Restart, std::move(restarted).error()));
}

}  // namespace velmora_studio_lib::shell::plugins::updater
