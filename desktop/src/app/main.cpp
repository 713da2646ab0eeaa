#include <cstdio>
#include <cstring>

#include "app/run.hpp"
#include "startup/installation.hpp"
#include "startup/installation_checks.hpp"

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
  velmora_studio_lib::run();
  return 0;
}

}  // namespace velmora_studio

int main(int argc, char** argv) { return velmora_studio::main(argc, argv); }
