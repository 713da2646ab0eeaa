#include <glib.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "app/app_data_move.hpp"
#include "app/command_line.hpp"
#include "app/run.hpp"
#include "core/version.hpp"
#include "startup/installation.hpp"
#include "startup/installation_checks.hpp"
#include "util/standard_streams.hpp"

// Only the end-to-end test build lets a WebDriver session drive its window;
// every other build refuses the option rather than ignore it, so that a
// shipped program never runs with automation it did not mean to allow.
#ifndef VELMORA_ACCEPTS_AUTOMATION
#define VELMORA_ACCEPTS_AUTOMATION 0
#endif

namespace velmora_studio {

namespace startup = velmora_studio_lib::startup;

// The installed application before any window: the app data directory is
// the one the window will use, which no setup hook has set up yet.
class BeforeTheWindow final : public startup::Installation {
 public:
  corvane::Result<std::filesystem::path, std::string> app_data_dir() const override {
    const char* data_home = g_get_user_data_dir();
    if (data_home == nullptr || data_home[0] != '/') return corvane::err(std::string("no user data directory"));
    return std::filesystem::path(data_home) / velmora_studio_lib::kCurrentIdentifier;
  }
  corvane::Result<std::filesystem::path, std::string> resource_dir() const override {
    return installed_->resource_dir();
  }
  corvane::Result<std::filesystem::path, std::string> sidecar_dir() const override {
    return installed_->sidecar_dir();
  }

 private:
  std::shared_ptr<const startup::Installation> installed_ = startup::installed_application();
};

// `--check-installation`: the companions this installation lacks, in the
// words the window would use, without starting anything; status 1 when
// something is missing. The set-up script runs it before the first launch.
int check_installation() {
  namespace checks = velmora_studio_lib::startup;
  const auto missing = checks::missing_companions(BeforeTheWindow());
  if (missing.empty()) return 0;
  std::fprintf(stderr, "%s\n", checks::installation_incomplete_message(missing).c_str());
  return 1;
}

int main(int argc, char** argv) {
  // Before anything opens a file: the log's echo and the backend's lines
  // must not land in the first file opened after a closed stdout.
  corvane::util::keep_standard_streams_open();
  const std::vector<std::string> args(argv + 1, argv + argc);
  const auto command = velmora_studio_lib::parse_command_line(args, VELMORA_ACCEPTS_AUTOMATION,
                                                               velmora_studio_lib::APP_VERSION);
  if (const auto* end = std::get_if<velmora_studio_lib::EndNow>(&command)) {
    std::fputs(end->out.c_str(), stdout);
    std::fputs(end->err.c_str(), stderr);
    return end->status;
  }
  if (std::holds_alternative<velmora_studio_lib::CheckInstallation>(command)) return check_installation();
  velmora_studio_lib::RunOptions options;
  options.automation = std::get<velmora_studio_lib::Launch>(command).automation;
#ifdef VELMORA_E2E_IDENTITY_ORIGIN
  // The test build signs in at the walk's loopback identity provider.
  options.settings = velmora_studio_lib::shell::build_settings();
  options.settings->identity_api_host = VELMORA_E2E_IDENTITY_ORIGIN;
#endif
  velmora_studio_lib::run(options);
  return 0;
}

}  // namespace velmora_studio

int main(int argc, char** argv) { return velmora_studio::main(argc, argv); }
