#include "util/logging.hpp"

#include <atomic>

namespace corvane::log {
namespace {

// The two process-wide cells of the facade. The logger is never destroyed:
// records may arrive from detached threads until the very end.
std::atomic<Logger*> g_logger{nullptr};
std::atomic<int> g_max_level{static_cast<int>(LevelFilter::Off)};

// Where the tree's root lies as the compiler names its files: this file's
// own name less its place in the tree.
constexpr std::string_view kThisFile = __FILE__;
constexpr std::string_view kThisFileInTree = "src-corvane/src/util/logging.cpp";
constexpr std::string_view kTreeRoot =
    kThisFile.ends_with(kThisFileInTree) ? kThisFile.substr(0, kThisFile.size() - kThisFileInTree.size())
                                         : std::string_view();
// The same folder by its absolute path, as the build gives it: the other
// files of a build need not be named the way this one was (a compiler cache
// that names files from the build folder for some compilations only).
#ifndef CORVANE_TREE_FOLDER
#define CORVANE_TREE_FOLDER ""
#endif
constexpr std::string_view kTreeFolder = CORVANE_TREE_FOLDER;

}  // namespace

std::string_view tree_path(std::string_view file) {
  for (const std::string_view root : {kTreeRoot, kTreeFolder}) {
    if (!root.empty() && file.starts_with(root)) return file.substr(root.size());
  }
  // Named from a build folder of another depth inside the tree.
  while (file.starts_with("../")) file.remove_prefix(3);
  return file;
}

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Error: return "ERROR";
    case Level::Warn: return "WARN";
    case Level::Info: return "INFO";
    case Level::Debug: return "DEBUG";
    case Level::Trace: return "TRACE";
  }
  return "TRACE";
}

bool set_logger(std::unique_ptr<Logger> logger) {
  Logger* expected = nullptr;
  if (!g_logger.compare_exchange_strong(expected, logger.get())) return false;
  logger.release();
  return true;
}

void set_max_level(LevelFilter filter) { g_max_level.store(static_cast<int>(filter)); }

LevelFilter max_level() { return static_cast<LevelFilter>(g_max_level.load()); }

bool enabled(Level level, std::string_view target) {
  if (static_cast<int>(level) > g_max_level.load(std::memory_order_relaxed)) return false;
  Logger* logger = g_logger.load(std::memory_order_acquire);
  return logger != nullptr && logger->enabled(level, target);
}

void dispatch(Record record) {
  if (Logger* logger = g_logger.load(std::memory_order_acquire)) logger->log(record);
}

void flush() {
  if (Logger* logger = g_logger.load(std::memory_order_acquire)) logger->flush();
}

void CapturingLogger::log(const Record& record) {
  std::lock_guard lock(mutex_);
  records_.push_back(record);
}

std::vector<Record> CapturingLogger::records() const {
  std::lock_guard lock(mutex_);
  return records_;
}

bool CapturingLogger::contains(std::string_view fragment) const {
  std::lock_guard lock(mutex_);
  for (const auto& record : records_) {
    if (record.message.find(fragment) != std::string::npos) return true;
  }
  return false;
}

void CapturingLogger::clear() {
  std::lock_guard lock(mutex_);
  records_.clear();
}

CapturingLogger* capture() {
  static CapturingLogger* const installed = [] {
    auto logger = std::make_unique<CapturingLogger>();
    CapturingLogger* raw = logger.get();
    if (!set_logger(std::move(logger))) return static_cast<CapturingLogger*>(nullptr);
    set_max_level(LevelFilter::Trace);
    return raw;
  }();
  return installed;
}

}  // namespace corvane::log
