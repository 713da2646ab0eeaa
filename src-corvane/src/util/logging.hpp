#pragma once
// The leveled logging facade. Code logs through the CORVANE_* macros with its
// module path as target ("corvane::metadata"); one process-wide logger,
// installed once, receives the records. With no logger installed, or above
// the maximum level, records go nowhere and their message is never built.

#include <cstdint>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::log {

enum class Level : int { Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

// The most verbose level that is let through; Off lets nothing through.
enum class LevelFilter : int { Off = 0, Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

// "ERROR", "WARN", "INFO", "DEBUG", "TRACE".
std::string_view level_name(Level level);

// A source file's path within the tree ("desktop/src/app/commands.cpp"), as
// records name it, from the compiler's name of it: a path under the folder
// the tree lay in on the machine that built it, or one relative to the
// build folder (as a compiler cache may give it). Neither belongs in a
// record that leaves the machine.
std::string_view tree_path(std::string_view file);

struct Record {
  Level level;
  std::string target;
  std::string message;
  std::string module_path;
  std::string file;
  uint32_t line = 0;
};

class Logger {
 public:
  virtual ~Logger() = default;
  virtual bool enabled(Level level, std::string_view target) const = 0;
  virtual void log(const Record& record) = 0;
  virtual void flush() {}
};

// Installs the process-wide logger. Only the first call takes effect; it
// returns false (and drops `logger`) when one is installed already. The
// logger lives until the process ends.
bool set_logger(std::unique_ptr<Logger> logger);
void set_max_level(LevelFilter filter);
LevelFilter max_level();

// True when a record of this level and target would reach the logger.
bool enabled(Level level, std::string_view target);
void dispatch(Record record);
void flush();

template <class... Args>
std::string concat(const Args&... args) {
  std::ostringstream out;
  (out << ... << args);
  return out.str();
}

// Keeps every record in memory; tests install it through capture().
class CapturingLogger final : public Logger {
 public:
  bool enabled(Level, std::string_view) const override { return true; }
  void log(const Record& record) override;

  std::vector<Record> records() const;
  // True when some record's message contains `fragment`.
  bool contains(std::string_view fragment) const;
  void clear();

 private:
  mutable std::mutex mutex_;
  std::vector<Record> records_;
};

// The process's capturing logger, installed (with the maximum level Trace) on
// first call. Returns nullptr when another logger was installed before.
CapturingLogger* capture();

}  // namespace corvane::log

#define CORVANE_LOG(level, target, ...)                                                                 \
  do {                                                                                                  \
    if (::corvane::log::enabled((level), (target))) {                                                   \
      ::corvane::log::dispatch(::corvane::log::Record{(level), (target),                                \
                                                      ::corvane::log::concat(__VA_ARGS__),              \
                                                      (target),                                         \
                                                      std::string(::corvane::log::tree_path(__FILE__)), \
                                                      static_cast<uint32_t>(__LINE__)});                \
    }                                                                                                   \
  } while (0)

#define CORVANE_ERROR(target, ...) CORVANE_LOG(::corvane::log::Level::Error, target, __VA_ARGS__)
#define CORVANE_WARN(target, ...) CORVANE_LOG(::corvane::log::Level::Warn, target, __VA_ARGS__)
#define CORVANE_INFO(target, ...) CORVANE_LOG(::corvane::log::Level::Info, target, __VA_ARGS__)
#define CORVANE_DEBUG(target, ...) CORVANE_LOG(::corvane::log::Level::Debug, target, __VA_ARGS__)
#define CORVANE_TRACE(target, ...) CORVANE_LOG(::corvane::log::Level::Trace, target, __VA_ARGS__)
