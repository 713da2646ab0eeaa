#pragma once
// The update check at start: ask the updater for a newer signed release
// within a time limit, install it, and restart into it. It runs before the
// backend starts, so a restart leaves no backend or child process behind.
//
// The updater itself belongs to the window shell's updater plugin; start-up
// sees it only through `Updater`, and the production build supplies one
// through set_updater_factory().

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "shell/shell.hpp"
#include "util/result.hpp"

namespace velmora_studio_lib::startup {

struct AvailableUpdate {
  std::string version;
};

class Updater {
 public:
  virtual ~Updater() = default;
  // Fetches the release manifest and compares versions: the newer release,
  // none when this is the newest, or the failure's debug text. May block,
  // but ends its transfers once `limit` has passed.
  virtual corvane::Result<std::optional<AvailableUpdate>, std::string> check(std::chrono::milliseconds limit) = 0;
  // Downloads, verifies and installs the release; the failure's debug text.
  virtual corvane::Result<void, std::string> download_and_install(const AvailableUpdate& update) = 0;
  // Starts the installed version and ends this process.
  virtual void restart() = 0;
};

// Why there is no updater: no update endpoint configured, or another reason
// (its debug text).
struct UpdaterUnavailable {
  bool no_endpoints = false;
  std::string debug_text;
};

using UpdaterFactory = std::function<corvane::Result<std::shared_ptr<Updater>, UpdaterUnavailable>()>;

// The factory start-up uses; until one is set it reports that no update
// endpoint is configured, so the check is skipped and says so in the log.
void set_updater_factory(UpdaterFactory factory);
UpdaterFactory updater_factory();

struct UpdateTimings {
  std::chrono::milliseconds check_limit{5000};
  std::chrono::milliseconds restart_pause{2000};
};

// The release last installed, remembered across the restart into it: a
// release whose program still reports the old version after the restart
// (a broken build, a manifest promising another version) would otherwise be
// installed again at every start, and the application never get going.
struct UpdateMemory {
  // Holds {"version": "<release last installed>"}; nothing is remembered
  // when empty.
  std::filesystem::path file;
  // The version this program reports.
  std::string running_version;
};

// The memory's file in the application's data directory.
inline constexpr const char* kUpdateMemoryFile = "installed_update.json";
// What is read of it at most; anything longer (or no regular file, which is
// never waited on) remembers nothing.
inline constexpr size_t kMaxUpdateMemoryBytes = 64 * 1024;

enum class UpdateOutcome { Skipped, TimedOut, CheckFailed, NoUpdate, AlreadyInstalled, InstallFailed, Restarting };

// Runs the check and reacts to its outcome with the steps "Downloading
// update" and "Update installed. Restarting.". On Restarting the updater's
// restart() has been called; in production it does not return. A release
// that `memory` names as installed before is not installed again
// (AlreadyInstalled, logged); once this program reports that version, the
// memory is cleared.
UpdateOutcome check_for_updates(shell::AppHandle& app, const UpdaterFactory& factory,
                                const UpdateTimings& timings = {}, const UpdateMemory& memory = {});

}  // namespace velmora_studio_lib::startup
