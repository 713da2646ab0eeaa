#pragma once
// The application's OpenTelemetry log pipeline: a provider hands out named
// loggers; each emitted record goes to the provider's processors; the batch
// processor collects records on a thread of its own and hands them in batches
// to the OTLP/HTTP exporter (otlp/http_exporter.hpp).

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "util/result.hpp"

namespace velmora_studio_lib::otlp {

using AttributeValue = std::variant<std::string, bool, int64_t>;

struct Attribute {
  std::string key;
  AttributeValue value;
};

struct LogRecord {
  std::chrono::system_clock::time_point timestamp;
  std::chrono::system_clock::time_point observed_timestamp;
  int32_t severity_number = 0;
  std::string severity_text;
  std::string body;
  std::vector<Attribute> attributes;
};

// The named source of records ("velmora-studio").
struct InstrumentationScope {
  std::string name;
  std::string version;
};

struct ScopedRecord {
  InstrumentationScope scope;
  LogRecord record;
};

// While an instance lives, records emitted on this thread are dropped: the
// export's own work (and the logging it does) must never export itself.
class SuppressTelemetry {
 public:
  SuppressTelemetry();
  ~SuppressTelemetry();
  SuppressTelemetry(const SuppressTelemetry&) = delete;
  SuppressTelemetry& operator=(const SuppressTelemetry&) = delete;

 private:
  bool previous_;
};
bool telemetry_suppressed();

class LogExporter {
 public:
  virtual ~LogExporter() = default;
  // Sends one batch; the error text when it did not reach the collector.
  virtual corvane::Result<void, std::string> export_batch(const std::vector<ScopedRecord>& batch) = 0;
};

class LogProcessor {
 public:
  virtual ~LogProcessor() = default;
  // Takes one record; never blocks on the network.
  virtual void on_emit(ScopedRecord record) = 0;
  // Exports everything held; false when that did not finish in time.
  virtual bool force_flush(std::chrono::milliseconds timeout) = 0;
  // Flushes, then stops; later records are dropped.
  virtual bool shutdown(std::chrono::milliseconds timeout) = 0;
};

class LoggerProvider;

class Logger {
 public:
  Logger(std::shared_ptr<LoggerProvider> provider, InstrumentationScope scope);
  // Passes the record to the provider's processors, unless telemetry is
  // suppressed on this thread.
  void emit(LogRecord record);
  const InstrumentationScope& scope() const { return scope_; }

 private:
  std::shared_ptr<LoggerProvider> provider_;
  InstrumentationScope scope_;
};

class LoggerProvider : public std::enable_shared_from_this<LoggerProvider> {
 public:
  static std::shared_ptr<LoggerProvider> create(std::vector<std::unique_ptr<LogProcessor>> processors);
  std::shared_ptr<Logger> logger(std::string name);
  // Asks every processor to export what it holds and waits for them.
  bool force_flush(std::chrono::milliseconds timeout = std::chrono::seconds(30));
  bool shutdown(std::chrono::milliseconds timeout = std::chrono::seconds(30));

 private:
  friend class Logger;
  explicit LoggerProvider(std::vector<std::unique_ptr<LogProcessor>> processors);
  std::vector<std::unique_ptr<LogProcessor>> processors_;
};

}  // namespace velmora_studio_lib::otlp
