#pragma once
// Collects records in a bounded queue and exports them in batches from a
// thread of its own: when a full batch is waiting, when the scheduled delay
// has passed, on force_flush and on shutdown. A full queue drops the record.
// After a failed export it backs off: no scheduled or full-batch export
// until the pause has passed, which doubles with each further failure up to
// a cap, so that a collector that cannot be reached is not asked every
// second. A flush and the shutdown still try once.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "telemetry/otlp/logs.hpp"

namespace velmora_studio_lib::otlp {

struct BatchSettings {
  std::size_t max_queue_size = 2048;
  std::chrono::milliseconds scheduled_delay{1000};
  std::size_t max_export_batch_size = 512;
  // The pause after the first failed export, and the longest one.
  std::chrono::milliseconds first_backoff{5000};
  std::chrono::milliseconds max_backoff{300'000};
};

// The pause after a failed export: the first one after the first failure,
// then twice the previous pause, never above the longest.
std::chrono::milliseconds next_backoff(std::optional<std::chrono::milliseconds> previous,
                                       const BatchSettings& settings);

class BatchLogProcessor final : public LogProcessor {
 public:
  BatchLogProcessor(std::unique_ptr<LogExporter> exporter, BatchSettings settings = {});
  ~BatchLogProcessor() override;

  void on_emit(ScopedRecord record) override;
  bool force_flush(std::chrono::milliseconds timeout) override;
  bool shutdown(std::chrono::milliseconds timeout) override;

  uint64_t dropped_records() const;

 private:
  void run();
  // False when an export failed; what follows the failed batch waits.
  bool export_some(std::unique_lock<std::mutex>& lock, bool everything);

  std::unique_ptr<LogExporter> exporter_;
  BatchSettings settings_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable flushed_;
  std::deque<ScopedRecord> queue_;
  uint64_t flush_requested_ = 0;
  uint64_t flush_done_ = 0;
  uint64_t dropped_ = 0;
  bool stopping_ = false;
  bool stopped_ = false;
  // Set while backing off: the current pause and when it ends.
  std::optional<std::chrono::milliseconds> backoff_;
  std::chrono::steady_clock::time_point retry_at_;
  std::thread thread_;
};

}  // namespace velmora_studio_lib::otlp
