/*
 * Builds the OTLP/HTTP exporter's configuration from the caller's endpoint and headers plus
 * OTEL_EXPORTER_OTLP_* environment variables, and turns a batch into one protobuf request.
 * exporter_config reads the environment through an EnvReader, so any function can stand in for the
 * process environment; parse_headers handles the header list syntax. encode_export_request groups
 * records by scope under a single resource, and export_batch posts that body, turning transport
 * errors and non-2xx statuses into error texts.
 */
#include "telemetry/otlp/http_exporter.hpp"

#include <charconv>
#include <cstdlib>
#include <map>

#include "core/http_client.hpp"
#include "otlp_logs.pb.h"
#include "util/text.hpp"

namespace velmora_studio_lib::otlp {
namespace {

std::optional<std::string> first_set(const EnvReader& env, const char* specific,
                                     const char* general) {
  // A value that is present, even an empty one, hides the general variable; only an absent one
  // falls through.
  if (auto value = env(specific)) return value;
  return env(general);
}

std::string trim(std::string_view text) {
  const auto begin = text.find_first_not_of(" \t");
  if (begin == std::string_view::npos) return {};
  const auto end = text.find_last_not_of(" \t");
  return std::string(text.substr(begin, end - begin + 1));
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // A '%' needs two characters after it: "a%20b" gives "a b", while a trailing "%2" or "%zz"
    // stays as written.
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = hex_value(text[i + 1]);
      const int lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

uint64_t unix_nanos(std::chrono::system_clock::time_point t) {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count());
}

void set_value(velmora::otlp::AnyValue* out, const AttributeValue& value) {
  if (const auto* s = std::get_if<std::string>(&value)) {
    // Protobuf strings must be UTF-8; log texts from outside may not be.
    out->set_string_value(corvane::text::from_utf8_lossy(*s));
  } else if (const auto* b = std::get_if<bool>(&value)) {
    out->set_bool_value(*b);
  } else {
    // Whatever is neither string nor bool is the int64_t alternative, the only one the variant has
    // left.
    out->set_int_value(std::get<int64_t>(value));
  }
}

void add_attributes(google::protobuf::RepeatedPtrField<velmora::otlp::KeyValue>* out,
                    const std::vector<Attribute>& attributes) {
  for (const auto& attribute : attributes) {
    auto* kv = out->Add();
    kv->set_key(attribute.key);
    set_value(kv->mutable_value(), attribute.value);
  }
}

}  // namespace

// Unset variables and values that are not valid UTF-8 both read as absent, so such a value never
// reaches a header or timeout.
std::optional<std::string> process_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || !corvane::text::is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

Headers parse_headers(std::string_view text) {
  Headers headers;
  size_t start = 0;
  // Example: "a=1, b = x%2Cy" gives ("a","1") and ("b","x,y"); with `<=` an empty piece after a
  // trailing comma is still visited, and it is skipped for lacking '='.
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string_view::npos) comma = text.size();
    std::string_view pair = text.substr(start, comma - start);
    const auto eq = pair.find('=');
    if (eq != std::string_view::npos) {
      // Decoding follows the split on ',' and '=', so an encoded comma or equals sign stays inside
      // the value, and trimming follows decoding.
      std::string key = trim(percent_decode(pair.substr(0, eq)));
      std::string value = trim(percent_decode(pair.substr(eq + 1)));
      // Pairs with an empty key are dropped; an empty value is kept.
      if (!key.empty()) headers.emplace_back(std::move(key), std::move(value));
    }
    start = comma + 1;
  }
  return headers;
}

corvane::Result<ExporterConfig, std::string> exporter_config(std::string endpoint, Headers headers,
                                                             const EnvReader& env) {
  // Any compression value, even one naming no compression, makes the whole configuration fail.
  if (auto compression = first_set(env, "OTEL_EXPORTER_OTLP_LOGS_COMPRESSION",
                                   "OTEL_EXPORTER_OTLP_COMPRESSION")) {
    return corvane::err("unsupported compression algorithm '" + *compression + "'");
  }
  ExporterConfig config;
  config.endpoint = std::move(endpoint);
  config.headers = std::move(headers);
  if (auto timeout = first_set(env, "OTEL_EXPORTER_OTLP_LOGS_TIMEOUT", "OTEL_EXPORTER_OTLP_TIMEOUT")) {
    uint64_t ms = 0;
    auto [end, ec] = std::from_chars(timeout->data(), timeout->data() + timeout->size(), ms);
    // A timeout that is not a whole non-negative number of milliseconds, such as "5s" or "1.5",
    // leaves the 10-second default in place; "0" is taken.
    if (ec == std::errc() && end == timeout->data() + timeout->size()) {
      config.timeout = std::chrono::milliseconds(ms);
    }
  }
  if (auto extra = first_set(env, "OTEL_EXPORTER_OTLP_LOGS_HEADERS", "OTEL_EXPORTER_OTLP_HEADERS")) {
    // Environment headers are appended after the caller's, so a name given in both is sent twice.
    for (auto& header : parse_headers(*extra)) config.headers.push_back(std::move(header));
  }
  return config;
}

std::vector<Attribute> default_resource() {
  return {{"service.name", std::string("velmora-studio")}};
}

std::string encode_export_request(const std::vector<ScopedRecord>& batch,
                                  const std::vector<Attribute>& resource) {
  velmora::otlp::ExportLogsServiceRequest request;
  auto* resource_logs = request.add_resource_logs();
  add_attributes(resource_logs->mutable_resource()->mutable_attributes(), resource);
  // Keyed on scope name only: a later record whose scope has the same name but another version
  // joins the first group and its version.
  std::map<std::string, velmora::otlp::ScopeLogs*> scopes;
  for (const auto& [scope, record] : batch) {
    auto& scope_logs = scopes[scope.name];
    if (scope_logs == nullptr) {
      scope_logs = resource_logs->add_scope_logs();
      scope_logs->mutable_scope()->set_name(scope.name);
      scope_logs->mutable_scope()->set_version(scope.version);
    }
    auto* out = scope_logs->add_log_records();
    out->set_time_unix_nano(unix_nanos(record.timestamp));
    out->set_observed_time_unix_nano(unix_nanos(record.observed_timestamp));
    out->set_severity_number(record.severity_number);
    out->set_severity_text(record.severity_text);
    out->mutable_body()->set_string_value(corvane::text::from_utf8_lossy(record.body));
    add_attributes(out->mutable_attributes(), record.attributes);
  }
  return request.SerializeAsString();
}

HttpLogExporter::HttpLogExporter(ExporterConfig config, std::vector<Attribute> resource)
    : config_(std::move(config)), resource_(std::move(resource)) {}

corvane::Result<void, std::string> HttpLogExporter::export_batch(
    const std::vector<ScopedRecord>& batch) {
  // An empty batch succeeds without a request.
  if (batch.empty()) return {};
  http_client::Request request;
  request.url = config_.endpoint;
  request.headers = config_.headers;
  request.headers.emplace_back("Content-Type", "application/x-protobuf");
  request.body = encode_export_request(batch, resource_);
  request.timeout = config_.timeout;
  auto answer = http_client::post(request);
  if (!answer) return corvane::err(std::move(answer).error());
  // Only 2xx answers count as delivered; any other status becomes an error, which the batch
  // processor answers with its backoff.
  if (answer->status < 200 || answer->status > 299) {
    return corvane::err("the collector answered " + http_client::status_text(answer->status));
  }
  return {};
}

}  // namespace velmora_studio_lib::otlp
