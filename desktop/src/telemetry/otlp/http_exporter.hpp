#pragma once
// The OTLP/HTTP log exporter: each batch is one POST of a protobuf
// ExportLogsServiceRequest to the collector's "/v1/logs" endpoint.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "telemetry/otlp/logs.hpp"
#include "util/result.hpp"

namespace velmora_studio_lib::otlp {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct ExporterConfig {
  std::string endpoint;  // full URL, ending in /v1/logs
  Headers headers;
  std::chrono::milliseconds timeout{10'000};
};

// Reads one environment variable; none when unset or not UTF-8.
using EnvReader = std::function<std::optional<std::string>(const char* name)>;
std::optional<std::string> process_env(const char* name);

// The exporter's settings: the given endpoint always wins; the timeout
// (milliseconds) and extra headers come from OTEL_EXPORTER_OTLP_LOGS_* else
// OTEL_EXPORTER_OTLP_*; any compression setting is refused, since the
// exporter sends uncompressed bodies only.
corvane::Result<ExporterConfig, std::string> exporter_config(std::string endpoint, Headers headers,
                                                             const EnvReader& env = process_env);

// "k1=v1,k2=v2" with the values percent-decoded; malformed pairs are skipped.
Headers parse_headers(std::string_view text);

// The resource every batch describes.
std::vector<Attribute> default_resource();

// The protobuf body of one export request, records grouped by scope.
std::string encode_export_request(const std::vector<ScopedRecord>& batch,
                                  const std::vector<Attribute>& resource);

class HttpLogExporter final : public LogExporter {
 public:
  explicit HttpLogExporter(ExporterConfig config, std::vector<Attribute> resource = default_resource());
  corvane::Result<void, std::string> export_batch(const std::vector<ScopedRecord>& batch) override;

 private:
  ExporterConfig config_;
  std::vector<Attribute> resource_;
};

}  // namespace velmora_studio_lib::otlp
