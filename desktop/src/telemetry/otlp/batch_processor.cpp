/*
 * Runs the batching side of the pipeline: on_emit appends under mutex_, and the thread started by
 * the constructor drains queue_ through export_some, which drops the lock while the exporter
 * sends. force_flush and shutdown post a request, wake the thread through wake_, then wait on
 * flushed_ until a pass that saw their request has finished.
 */
#include "telemetry/otlp/batch_processor.hpp"

#include <algorithm>
#include <vector>

#include "util/logging.hpp"

namespace velmora_studio_lib::otlp {

BatchLogProcessor::BatchLogProcessor(std::unique_ptr<LogExporter> exporter, BatchSettings settings)
    : exporter_(std::move(exporter)), settings_(settings) {
  thread_ = std::thread([this] { run(); });
}

BatchLogProcessor::~BatchLogProcessor() {
  // Waits at most five seconds for the final pass, but the join below waits for the thread however
  // long its export takes.
  shutdown(std::chrono::seconds(5));
  if (thread_.joinable()) thread_.join();
}

void BatchLogProcessor::on_emit(ScopedRecord record) {
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    // Records that arrive after shutdown began, or beyond max_queue_size, are only counted, so the
    // caller never waits.
    if (stopping_ || queue_.size() >= settings_.max_queue_size) {
      ++dropped_;
      return;
    }
    queue_.push_back(std::move(record));
    wake = queue_.size() >= settings_.max_export_batch_size;
  }
  if (wake) wake_.notify_one();
}

bool BatchLogProcessor::force_flush(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  if (stopped_) return true;
  // Example: callers holding tickets 3 and 4 both return once a pass that read flush_requested_ as
  // 4 sets flush_done_ to 4.
  const uint64_t ticket = ++flush_requested_;
  wake_.notify_one();
  return flushed_.wait_for(lock, timeout, [&] { return flush_done_ >= ticket || stopped_; });
}

bool BatchLogProcessor::shutdown(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  stopping_ = true;
  wake_.notify_one();
  return flushed_.wait_for(lock, timeout, [&] { return stopped_; });
}

uint64_t BatchLogProcessor::dropped_records() const {
  std::lock_guard lock(mutex_);
  return dropped_;
}

std::chrono::milliseconds next_backoff(std::optional<std::chrono::milliseconds> previous,
                                       const BatchSettings& settings) {
  if (!previous) return std::min(settings.first_backoff, settings.max_backoff);
  // With the defaults the pauses run 5000, 10000, 20000, 40000, 80000, 160000, then 300000 ms;
  // comparing with half the cap first keeps the doubled value below the cap.
  if (*previous >= settings.max_backoff / 2) return settings.max_backoff;
  return std::min(*previous * 2, settings.max_backoff);
}

void BatchLogProcessor::run() {
  // Whatever the export logs must not come back into the export.
  SuppressTelemetry suppress;
  std::unique_lock lock(mutex_);
  auto next_export = std::chrono::steady_clock::now() + settings_.scheduled_delay;
  for (;;) {
    // While backing off, the wait lasts until both the schedule and retry_at_ have passed, and a
    // full queue no longer ends it; a flush or shutdown still does.
    wake_.wait_until(lock, backoff_ ? std::max(next_export, retry_at_) : next_export, [&] {
      return stopping_ || flush_requested_ > flush_done_ ||
             (!backoff_ && queue_.size() >= settings_.max_export_batch_size);
    });
    const bool flushing = stopping_ || flush_requested_ > flush_done_;
    const uint64_t flush_ticket = flush_requested_;
    const auto now = std::chrono::steady_clock::now();
    // A flush or shutdown exports even during a backoff; a timed wake before retry_at_ exports
    // nothing.
    if (flushing || !backoff_ || now >= retry_at_) {
      if (export_some(lock, flushing)) {
        backoff_.reset();
      } else {
        backoff_ = next_backoff(backoff_, settings_);
        retry_at_ = std::chrono::steady_clock::now() + *backoff_;
      }
    }
    if (std::chrono::steady_clock::now() >= next_export) {
      next_export = std::chrono::steady_clock::now() + settings_.scheduled_delay;
    }
    if (flushing) {
      flush_done_ = flush_ticket;
      if (stopping_) {
        stopped_ = true;
        flushed_.notify_all();
        return;
      }
      flushed_.notify_all();
    }
  }
}

bool BatchLogProcessor::export_some(std::unique_lock<std::mutex>& lock, bool everything) {
  do {
    if (queue_.empty()) return true;
    std::vector<ScopedRecord> batch;
    const std::size_t n = std::min(queue_.size(), settings_.max_export_batch_size);
    batch.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
      batch.push_back(std::move(queue_.front()));
      queue_.pop_front();
    }
    lock.unlock();
    auto sent = exporter_->export_batch(batch);
    if (!sent) CORVANE_DEBUG("velmora_studio_lib::otlp", "OTLP log export failed: ", sent.error());
    lock.lock();
    // The failed batch is not put back; the records behind it stay queued for the next attempt.
    if (!sent) return false;
  } while (everything || queue_.size() >= settings_.max_export_batch_size);
  return true;
}

}  // namespace velmora_studio_lib::otlp
