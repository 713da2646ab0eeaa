/*
 * Fills the collector settings from the two build-time macros.
 */
#include "telemetry/otlp/collector.hpp"

namespace velmora_studio_lib::otlp {

CollectorSettings collector_settings() { return {VELMORA_OTLP_COLLECTOR_URL, VELMORA_OTLP_COLLECTOR_TOKEN}; }

}  // namespace velmora_studio_lib::otlp
