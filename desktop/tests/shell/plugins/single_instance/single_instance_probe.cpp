// A launch of the application as far as the single-instance guard sees it:
//   single_instance_probe <runtime dir> <app id> [argument...]
// Exits 0 when the launch went to a running instance, 1 when a running
// instance did not take it (the reason on stderr), 3 when this process
// became the running instance itself, 2 on an error.

#include <unistd.h>

#include <cstdio>
#include <string>
#include <variant>

#include "shell/plugins/single_instance/single_instance.hpp"

int main(int argc, char** argv) {
  namespace si = velmora_studio_lib::shell::plugins::single_instance;
  if (argc < 3) return 2;
  si::Options options;
  options.runtime_dir = argv[1];
  options.app_id = argv[2];
  si::Launch launch;
  launch.args.push_back(argv[0]);
  for (int i = 3; i < argc; ++i) launch.args.push_back(argv[i]);
  char cwd[4096];
  launch.cwd = ::getcwd(cwd, sizeof cwd) != nullptr ? cwd : "";
  auto acquired = si::acquire(options, launch, [](const si::Launch&) {});
  if (!acquired) {
    std::fprintf(stderr, "%s\n", acquired.error().c_str());
    return 2;
  }
  if (const auto* refused = std::get_if<si::Refused>(&*acquired)) {
    std::fprintf(stderr, "%s\n", refused->reason.c_str());
    return 1;
  }
  return std::holds_alternative<si::Forwarded>(*acquired) ? 0 : 3;
}
