/*
 * Supplies the installed application's Installation. The app data directory comes from the shared
 * APP_DATA_DIR cell; the resource and sidecar directories are both the folder of the running
 * executable, found through the /proc/self/exe link. One instance is made on first use and shared
 * by all callers.
 */
#include "startup/installation.hpp"

#include <system_error>

#include "core/cells.hpp"

namespace velmora_studio_lib::startup {
namespace {

namespace fs = std::filesystem;

class InstalledApplication final : public Installation {
 public:
  corvane::Result<fs::path, std::string> app_data_dir() const override {
    // Only an unset cell is an error.
    if (const auto* dir = APP_DATA_DIR().get()) return *dir;
    return corvane::err(std::string("app data directory not set up"));
  }

  corvane::Result<fs::path, std::string> resource_dir() const override {
    auto executable = executable_path();
    if (!executable) return executable;
    return executable->parent_path();
  }

  corvane::Result<fs::path, std::string> sidecar_dir() const override {
    auto executable = executable_path();
    // Errors keep the header's shape: the prefix followed by the reason, or kSidecarPathNotFound
    // for a path without a parent.
    if (!executable) return corvane::err(std::string(kSidecarCommandFailed) + executable.error());
    if (!executable->has_parent_path()) return corvane::err(std::string(kSidecarPathNotFound));
    return executable->parent_path();
  }

 private:
  static corvane::Result<fs::path, std::string> executable_path() {
    std::error_code error;
    // The Linux link that names the running executable's file.
    fs::path executable = fs::read_symlink("/proc/self/exe", error);
    if (error) return corvane::err("cannot locate the executable: " + error.message());
    return executable;
  }
};

}  // namespace

std::shared_ptr<const Installation> installed_application() {
  // Function-local static: built once, on the first call, then the same instance is returned each
  // time.
  static const auto installation = std::make_shared<InstalledApplication>();
  return installation;
}

}  // namespace velmora_studio_lib::startup
