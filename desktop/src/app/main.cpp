#include <cstdio>
#include <cstring>

#include "app/run.hpp"
#include "startup/installation.hpp"
#include "startup/installation_checks.hpp"

// Only the end-to-end test build lets a WebDriver session drive its window;
// every other build refuses the option rather than ignore it, so that a
// shipped program never runs with automation it did not mean to allow.
#ifndef VELMORA_ACCEPTS_AUTOMATION
#define VELMORA_ACCEPTS_AUTOMATION 0
#endif

namespace velmora_studio {

// `--check-installation`: the companions this installation lacks, in the
// words the window would use, without starting anything; status 1 when
// something is missing. The set-up script runs it before the first launch.
int check_installation() {
  namespace checks = velmora_studio_lib::startup;
  const auto missing = checks::missing_companions(*velmora_studio_lib::startup::installed_application());
  if (missing.empty()) return 0;
  std::fprintf(stderr, "%s\n", checks::installation_incomplete_message(missing).c_str());
  return 1;
}

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--check-installation") == 0) return check_installation();
  velmora_studio_lib::RunOptions options;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--automation") != 0) continue;
    if (!VELMORA_ACCEPTS_AUTOMATION) {
      std::fputs("--automation: this build cannot be driven by WebDriver (only the e2e test build can)\n", stderr);
      return 2;
    }
    options.automation = true;
  }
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
