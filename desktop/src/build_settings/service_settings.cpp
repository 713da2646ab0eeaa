// The outside services the build fixed for the program beside the shell's
// settings (CMake cache values, in the generated build_settings.hpp): the
// OTLP log collector and the package hosts of the system checks. Compiled
// into each program, so that the test build points them at its loopback
// fakes while the shipped program keeps the real ones.

#include "build_settings.hpp"
#include "startup/system_checks.hpp"
#include "telemetry/otlp/collector.hpp"

namespace velmora_studio_lib {

otlp::CollectorSettings otlp::collector_settings() {
  return {VELMORA_OTLP_COLLECTOR_URL, VELMORA_OTLP_COLLECTOR_TOKEN};
}

startup::PackageHosts startup::package_hosts() { return {VELMORA_PACKAGE_INDEX_URL, VELMORA_PACKAGE_FILE_HOST_URL}; }

}  // namespace velmora_studio_lib
