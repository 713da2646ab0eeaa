#pragma once
// Where the running application's parts lie: its app data directory, its
// resource directory (Python runtime archive, wheels) and the directory of
// its companion programs (`corvane`, `uv`, `realpath`). Start-up asks only
// this seam, so tests can point it at a temporary tree.

#include <filesystem>
#include <memory>
#include <string>

#include "util/result.hpp"

namespace velmora_studio_lib::startup {

inline constexpr std::string_view kSidecarCommandFailed = "Failed to create sidecar command: ";
inline constexpr std::string_view kSidecarPathNotFound = "Failed to extract sidecar path from command";

class Installation {
 public:
  virtual ~Installation() = default;
  // The directory the setup hook created; the error text when unknown.
  virtual corvane::Result<std::filesystem::path, std::string> app_data_dir() const = 0;
  virtual corvane::Result<std::filesystem::path, std::string> resource_dir() const = 0;
  // The directory holding `uv` and the other companion programs. Errors
  // begin with kSidecarCommandFailed, or are kSidecarPathNotFound.
  virtual corvane::Result<std::filesystem::path, std::string> sidecar_dir() const = 0;
};

// The installed application: the app data directory from APP_DATA_DIR; the
// companion programs and the resources beside the executable, in its own
// directory.
std::shared_ptr<const Installation> installed_application();

}  // namespace velmora_studio_lib::startup
