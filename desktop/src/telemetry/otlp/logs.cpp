/*
 * Implements the logger side of the pipeline: a Logger forwards each record to every processor of
 * the provider it holds, and the provider passes force_flush and shutdown to the same processors.
 * A thread-local flag set by SuppressTelemetry makes emit drop records on that thread.
 */
#include "telemetry/otlp/logs.hpp"

namespace velmora_studio_lib::otlp {
namespace {
thread_local bool t_suppressed = false;
}

// Restoring the previous value, not false, keeps nested instances correct.
SuppressTelemetry::SuppressTelemetry() : previous_(t_suppressed) { t_suppressed = true; }
SuppressTelemetry::~SuppressTelemetry() { t_suppressed = previous_; }
bool telemetry_suppressed() { return t_suppressed; }

Logger::Logger(std::shared_ptr<LoggerProvider> provider, InstrumentationScope scope)
    : provider_(std::move(provider)), scope_(std::move(scope)) {}

void Logger::emit(LogRecord record) {
  if (telemetry_suppressed()) return;
  auto& processors = provider_->processors_;
  for (size_t i = 0; i < processors.size(); ++i) {
    // The last processor takes the record itself, the others a copy.
    if (i + 1 == processors.size()) {
      processors[i]->on_emit(ScopedRecord{scope_, std::move(record)});
    } else {
      processors[i]->on_emit(ScopedRecord{scope_, record});
    }
  }
}

LoggerProvider::LoggerProvider(std::vector<std::unique_ptr<LogProcessor>> processors)
    : processors_(std::move(processors)) {}

std::shared_ptr<LoggerProvider> LoggerProvider::create(
    std::vector<std::unique_ptr<LogProcessor>> processors) {
  // new is needed because the constructor is private; create makes every provider owned by a
  // shared_ptr, which shared_from_this in logger() requires.
  return std::shared_ptr<LoggerProvider>(new LoggerProvider(std::move(processors)));
}

std::shared_ptr<Logger> LoggerProvider::logger(std::string name) {
  return std::make_shared<Logger>(shared_from_this(), InstrumentationScope{std::move(name), {}});
}

bool LoggerProvider::force_flush(std::chrono::milliseconds timeout) {
  bool all = true;
  // Each processor is called even after one fails, and each gets the full timeout, so the total
  // wait can exceed it.
  for (auto& processor : processors_) all = processor->force_flush(timeout) && all;
  return all;
}

bool LoggerProvider::shutdown(std::chrono::milliseconds timeout) {
  bool all = true;
  for (auto& processor : processors_) all = processor->shutdown(timeout) && all;
  return all;
}

}  // namespace velmora_studio_lib::otlp
