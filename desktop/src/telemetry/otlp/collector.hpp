#pragma once
// The outside OTLP log collector that the application and the Python
// services it starts report to. Both values are build settings
// (VELMORA_OTLP_COLLECTOR_URL, VELMORA_OTLP_COLLECTOR_TOKEN), so the access
// token never sits in the source; an empty token sends no authorization.
// collector_settings() is compiled into each program (build_settings/), so
// that the test build reports to a loopback collector of its own.

#include <string>

namespace velmora_studio_lib::otlp {

struct CollectorSettings {
  std::string base_url;  // http(s) root of the collector
  std::string access_token;
};

CollectorSettings collector_settings();

}  // namespace velmora_studio_lib::otlp
