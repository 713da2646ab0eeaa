#pragma once
// The kind of this start, from the studio state file that the start-up step
// watcher writes once the application's Python service runs: a fresh
// install, an upgrade from another version, or a further start of a version
// whose setup has completed. Only a further start skips the system checks.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "util/result.hpp"

namespace velmora_studio_lib::startup {

// The state is three short members; a file longer than this is no state
// of ours and reads as none.
inline constexpr size_t kMaxStudioStateBytes = 64 * 1024;

enum class InstallKind : uint8_t { Fresh = 0, Upgrade = 1, Subsequent = 2 };

struct StudioState {
  std::string version;
  bool setup_completed = false;
  std::string last_startup;
  bool operator==(const StudioState&) const = default;
};

// The file's text as a state: an object with the three members (others
// ignored, none twice), or the three values as an array in that order.
// The error text says what is wrong.
corvane::Result<StudioState, std::string> parse_studio_state(std::string_view text);

// Reads "<app_data_dir>/.studio" once and classifies the start against
// `current_version`; never fails: an unreadable or unparsable file is Fresh
// (also one that is no regular file or is longer than kMaxStudioStateBytes,
// never waited on).
// The state is present when the file was read and parsed.
std::pair<InstallKind, std::optional<StudioState>> detect_install_kind(
    const std::filesystem::path& app_data_dir, std::string_view current_version);

}  // namespace velmora_studio_lib::startup
