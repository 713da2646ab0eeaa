/*
 * Keeps one process-wide map of supplied variables behind a mutex: supply swaps the whole map, and
 * value looks a name up there first, falling back to the process environment only when the map
 * lacks it.
 */
#include "services/service_environment.hpp"

#include <cstdlib>
#include <mutex>

#include "util/text.hpp"

namespace corvane::services {
namespace {

struct Supplied {
  std::mutex mutex;
  std::map<std::string, std::string> values;
};

// Leaked on purpose: service starts on detached threads may read it at exit.
Supplied& supplied() {
  static auto* const cell = new Supplied;
  return *cell;
}

}  // namespace

void supply(std::map<std::string, std::string> values) {
  std::lock_guard lock(supplied().mutex);
  supplied().values = std::move(values);
}

std::optional<std::string> value(const std::string& name) {
  {
    std::lock_guard lock(supplied().mutex);
    auto found = supplied().values.find(name);
    if (found != supplied().values.end()) return found->second;
  }
  // A supplied entry wins even when the environment also sets the name; an environment value that
  // is not valid UTF-8 counts as unset.
  const char* own = std::getenv(name.c_str());
  if (own == nullptr || !text::is_valid_utf8(own)) return std::nullopt;
  return std::string(own);
}

}  // namespace corvane::services
