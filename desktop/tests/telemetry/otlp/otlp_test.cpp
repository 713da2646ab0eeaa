/*
 * Tests the OTLP log pipeline from configuration to the wire. exporter_config merges the
 * application's endpoint and headers with OTEL_* variables read through an injected lookup.
 * pipeline wires a LoggerProvider to one BatchLogProcessor and an HttpLogExporter posting to a
 * FakeHttpServer, whose received bodies are parsed back into ExportLogsServiceRequest. The other
 * tests cover batch sizing, suppression of records emitted during export work, and the doubling
 * backoff that holds later batches after a failed export.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <map>
#include <optional>

#include "otlp_logs.pb.h"
#include "support/fake_http_server.hpp"
#include "telemetry/file_logger.hpp"
#include "telemetry/otlp/batch_processor.hpp"
#include "telemetry/otlp/http_exporter.hpp"
#include "util/logging.hpp"

namespace velmora_studio_lib::otlp {
namespace {

using namespace std::chrono_literals;
using testing::FakeHttpServer;

// Builds an EnvReader over a fixed map, so no test reads the real environment; a name absent from
// the map yields nullopt, otherwise its value.
EnvReader env_of(std::map<std::string, std::string> values) {
  return [values = std::move(values)](const char* name) -> std::optional<std::string> {
    auto it = values.find(name);
    if (it == values.end()) return std::nullopt;
    return it->second;
  };
}

// The cases show that the default timeout is 10s, that a LOGS-specific variable beats the general
// one, and that an unparsable timeout falls back to the default.
TEST(OtlpConfig, EnvironmentOverlay) {
  const Headers base = {{"authorization", "Bearer t0k"}};
  struct Case {
    std::map<std::string, std::string> env;
    std::optional<std::chrono::milliseconds> timeout;  // none: the setup fails
    Headers extra;
  };
  // In the header case, spaces around entries are trimmed, %20 is decoded, and an entry without
  // '=' ("broken") is dropped. LOGS_HEADERS replaces the general headers rather than merging with
  // them. Any compression setting, even "none", makes the setup fail.
  const std::vector<Case> cases = {
      {{}, 10s, {}},
      {{{"OTEL_EXPORTER_OTLP_TIMEOUT", "2500"}}, 2500ms, {}},
      {{{"OTEL_EXPORTER_OTLP_LOGS_TIMEOUT", "700"}, {"OTEL_EXPORTER_OTLP_TIMEOUT", "2500"}}, 700ms, {}},
      {{{"OTEL_EXPORTER_OTLP_TIMEOUT", "soon"}}, 10s, {}},
      {{{"OTEL_EXPORTER_OTLP_HEADERS", "x-team=core, x-note=a%20b,broken"}},
       10s,
       {{"x-team", "core"}, {"x-note", "a b"}}},
      {{{"OTEL_EXPORTER_OTLP_LOGS_HEADERS", "k=1"}, {"OTEL_EXPORTER_OTLP_HEADERS", "j=2"}},
       10s,
       {{"k", "1"}}},
      {{{"OTEL_EXPORTER_OTLP_COMPRESSION", "gzip"}}, std::nullopt, {}},
      {{{"OTEL_EXPORTER_OTLP_LOGS_COMPRESSION", "none"}}, std::nullopt, {}},
      // The endpoint given by the application always wins.
      {{{"OTEL_EXPORTER_OTLP_ENDPOINT", "http://elsewhere"},
        {"OTEL_EXPORTER_OTLP_LOGS_ENDPOINT", "http://elsewhere/v1/logs"}},
       10s,
       {}},
  };
  for (const auto& c : cases) {
    auto config = exporter_config("https://collector.example/v1/logs", base, env_of(c.env));
    // A missing timeout marks a case whose setup must fail, with an error that names compression.
    if (!c.timeout) {
      ASSERT_FALSE(config.ok());
      EXPECT_NE(config.error().find("compression"), std::string::npos);
      continue;
    }
    ASSERT_TRUE(config.ok()) << config.error();
    EXPECT_EQ(config->endpoint, "https://collector.example/v1/logs");
    EXPECT_EQ(config->timeout, *c.timeout);
    // Environment headers are appended after the application's base headers, keeping order.
    Headers expected = base;
    expected.insert(expected.end(), c.extra.begin(), c.extra.end());
    EXPECT_EQ(config->headers, expected);
  }
}

// A parse failure is only recorded as a test failure; the partly filled request is still returned.
velmora::otlp::ExportLogsServiceRequest decode(const std::string& body) {
  velmora::otlp::ExportLogsServiceRequest request;
  EXPECT_TRUE(request.ParseFromString(body));
  return request;
}

// The endpoint path and both headers set here are the ones the export test checks on the received
// request.
std::shared_ptr<LoggerProvider> pipeline(const FakeHttpServer& collector, BatchSettings batch) {
  ExporterConfig config;
  config.endpoint = collector.url("/v1/logs");
  config.headers = {{"authorization", "Bearer t0k"}, {"x-extra", "1"}};
  std::vector<std::unique_ptr<LogProcessor>> processors;
  processors.push_back(std::make_unique<BatchLogProcessor>(
      std::make_unique<HttpLogExporter>(config), batch));
  return LoggerProvider::create(std::move(processors));
}

TEST(OtlpExport, FileLoggerRecordsReachTheCollector) {
  FakeHttpServer collector;
  auto provider = pipeline(collector, BatchSettings{});
  file_logger::FileLogger::Options options;  // export only, no files
  options.otlp_logger = provider->logger(file_logger::kOtlpScope);
  file_logger::FileLogger logger(std::move(options));
  ::testing::internal::CaptureStdout();
  logger.log({corvane::log::Level::Warn, "corvane::server", "first", "corvane::server", "server.cpp", 9});
  logger.log({corvane::log::Level::Info, "velmora_studio_lib", "second \xff", "velmora_studio_lib", "", 0});
  ::testing::internal::GetCapturedStdout();
  // Flushing sends the queued records at once rather than waiting for the scheduled delay.
  ASSERT_TRUE(provider->force_flush(10s));
  ASSERT_TRUE(collector.wait_for_requests(1));

  const auto received = collector.received();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].method, "POST");
  EXPECT_EQ(received[0].path, "/v1/logs");
  EXPECT_EQ(received[0].headers.at("content-type"), "application/x-protobuf");
  EXPECT_EQ(received[0].headers.at("authorization"), "Bearer t0k");
  EXPECT_EQ(received[0].headers.at("x-extra"), "1");

  auto request = decode(received[0].body);
  ASSERT_EQ(request.resource_logs_size(), 1);
  const auto& scope_logs = request.resource_logs(0).scope_logs();
  ASSERT_EQ(scope_logs.size(), 1);
  EXPECT_EQ(scope_logs[0].scope().name(), "velmora-studio");
  ASSERT_EQ(scope_logs[0].log_records_size(), 2);
  const auto& first = scope_logs[0].log_records(0);
  EXPECT_EQ(first.body().string_value(), "first");
  // A Warn record is expected to carry severity number 13 and text "WARN".
  EXPECT_EQ(first.severity_number(), 13);
  EXPECT_EQ(first.severity_text(), "WARN");
  EXPECT_GT(first.time_unix_nano(), 0u);
  std::map<std::string, velmora::otlp::AnyValue> attributes;
  for (const auto& kv : first.attributes()) attributes[kv.key()] = kv.value();
  EXPECT_EQ(attributes["dataset"].string_value(), "velmora-studio");
  // The first record's message_sequence is 0. The second record is expected to hold 1 in its
  // attribute at position 2.
  EXPECT_EQ(attributes["message_sequence"].int_value(), 0);
  EXPECT_EQ(attributes["module_path"].string_value(), "corvane::server");
  EXPECT_EQ(attributes["file"].string_value(), "server.cpp");
  EXPECT_EQ(attributes["line"].int_value(), 9);
  EXPECT_TRUE(attributes["device_id_failed"].bool_value());
  const auto& second = scope_logs[0].log_records(1);
  // The invalid byte 0xff in the message is replaced, so the body stays valid UTF-8.
  EXPECT_EQ(second.body().string_value(), "second \xEF\xBF\xBD");  // not UTF-8: replaced
  EXPECT_EQ(second.attributes(2).value().int_value(), 1);
}

TEST(OtlpExport, BatchesAreBoundedAndSentWithoutAFlush) {
  FakeHttpServer collector;
  BatchSettings batch;
  batch.max_export_batch_size = 3;
  batch.scheduled_delay = 50ms;
  auto provider = pipeline(collector, batch);
  auto logger = provider->logger("velmora-studio");
  // With a batch limit of 3, the seven records need at least three requests: 3, 3 and 1. The last
  // one is sent only by the 50ms schedule, since no flush is called.
  for (int i = 0; i < 7; ++i) logger->emit(LogRecord{{}, {}, 9, "INFO", "r" + std::to_string(i), {}});
  ASSERT_TRUE(collector.wait_for_requests(3));
  int total = 0;
  // Each request is bounded by the batch size, and together they carry all seven records.
  for (const auto& r : collector.received()) {
    const int n = decode(r.body).resource_logs(0).scope_logs(0).log_records_size();
    EXPECT_LE(n, 3);
    total += n;
  }
  EXPECT_EQ(total, 7);
  EXPECT_TRUE(provider->shutdown(5s));
}

TEST(OtlpExport, ExportWorkIsNeverExported) {
  // A failing collector makes the export log; that record must not be
  // exported again (it would loop).
  FakeHttpServer collector(500);
  auto provider = pipeline(collector, BatchSettings{});
  auto* log = corvane::log::capture();
  {
    // Records emitted while a SuppressTelemetry is alive are dropped, so "dropped" never reaches
    // the collector.
    SuppressTelemetry suppress;
    provider->logger("velmora-studio")->emit(LogRecord{{}, {}, 9, "INFO", "dropped", {}});
  }
  provider->logger("velmora-studio")->emit(LogRecord{{}, {}, 9, "INFO", "kept", {}});
  ASSERT_TRUE(provider->force_flush(10s));
  ASSERT_TRUE(collector.wait_for_requests(1));
  EXPECT_TRUE(log->contains("OTLP log export failed: the collector answered 500 Internal Server Error"));
  // A second flush after the failure still leaves exactly one request, whose only record is
  // "kept". The failure's own log line was never queued for export.
  ASSERT_TRUE(provider->force_flush(10s));
  const auto received = collector.received();
  ASSERT_EQ(received.size(), 1u);
  auto request = decode(received[0].body);
  ASSERT_EQ(request.resource_logs(0).scope_logs(0).log_records_size(), 1);
  EXPECT_EQ(request.resource_logs(0).scope_logs(0).log_records(0).body().string_value(), "kept");
}

TEST(OtlpBackoff, PausesDoubleFromTheFirstFailureUpToTheCap) {
  BatchSettings settings;
  settings.first_backoff = 5s;
  settings.max_backoff = 60s;
  struct Case {
    std::optional<std::chrono::milliseconds> previous;
    std::chrono::milliseconds next;
  };
  // Each pause doubles the previous one. For example, 20s becomes 40s, while 40s and 35s would
  // double past the 60s cap and are clamped to it.
  const std::vector<Case> cases = {
      {std::nullopt, 5s}, {5s, 10s}, {20s, 40s}, {40s, 60s}, {35s, 60s}, {60s, 60s},
  };
  for (const auto& c : cases) {
    // The failing case is printed as the previous pause in milliseconds, or -1 when there was
    // none.
    EXPECT_EQ(next_backoff(c.previous, settings), c.next) << (c.previous ? c.previous->count() : -1);
  }
  settings.first_backoff = 90s;  // a first pause above the cap is capped too
  EXPECT_EQ(next_backoff(std::nullopt, settings), 60s);
}

// Fails every export; tells when the first one was tried.
class UnreachableCollector final : public LogExporter {
 public:
  // fetch_add returns the earlier count, so only the very first call fulfils the promise; setting
  // a std::promise twice would throw.
  corvane::Result<void, std::string> export_batch(const std::vector<ScopedRecord>&) override {
    if (calls.fetch_add(1) == 0) first_call.set_value();
    return corvane::err(std::string("Could not resolve host: collector.invalid"));
  }
  std::atomic<int> calls{0};
  std::promise<void> first_call;
};

// After a failed export neither the schedule nor a full batch asks the
// collector again before the pause is over: what comes meanwhile waits in
// the queue, and beyond its size is dropped.
TEST(OtlpBackoff, AFailedExportHoldsTheFollowingBatches) {
  // A 1h backoff keeps the collector from being asked again while the test runs. A 1ms delay means
  // the schedule, too, would try again at once if the backoff allowed it.
  BatchSettings settings;
  settings.max_queue_size = 4;
  settings.max_export_batch_size = 2;
  settings.scheduled_delay = 1ms;
  settings.first_backoff = 1h;
  settings.max_backoff = 1h;
  auto exporter = std::make_unique<UnreachableCollector>();
  // This reference is taken before ownership moves to the processor, and it stays valid while the
  // processor lives.
  UnreachableCollector& collector = *exporter;
  // The future must be obtained before the exporter is moved away.
  auto first_call = collector.first_call.get_future();
  BatchLogProcessor processor(std::move(exporter), settings);
  auto record = [](const std::string& body) { return ScopedRecord{{}, LogRecord{{}, {}, 9, "INFO", body, {}}}; };

  processor.on_emit(record("a"));
  processor.on_emit(record("b"));  // a full batch: exported at once, and failing
  ASSERT_EQ(first_call.wait_for(10s), std::future_status::ready);
  // During the pause the queue holds 4 of the 10 later records; the other 6 are counted as
  // dropped.
  for (int i = 0; i < 10; ++i) processor.on_emit(record("later " + std::to_string(i)));
  EXPECT_EQ(processor.dropped_records(), 6u);
  EXPECT_EQ(collector.calls.load(), 1);
  // The shutdown still tries once.
  EXPECT_TRUE(processor.shutdown(10s));
  EXPECT_EQ(collector.calls.load(), 2);
}

}  // namespace
}  // namespace velmora_studio_lib::otlp
