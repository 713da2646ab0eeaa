#pragma once
// The desktop application's process-wide cells: values its parts hand to each
// other without passing them along call chains. Each cell is created on first
// access and never destroyed, so detached threads can use them until the end.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "corvane.pb.h"
#include "util/guarded.hpp"

namespace velmora_studio_lib {

namespace shell {
class AppHandle;
}
namespace otlp {
class LoggerProvider;
}

// A cell that starts empty and can be filled exactly once. Reads never block
// and never see a half-written value.
template <class T>
class OnceCell {
 public:
  OnceCell() = default;
  OnceCell(const OnceCell&) = delete;
  OnceCell& operator=(const OnceCell&) = delete;

  // Fills the cell; false (and nothing stored) when it was filled before or
  // another thread is filling it at this moment.
  template <class... Args>
  bool set(Args&&... args) {
    int expected = kEmpty;
    if (!state_.compare_exchange_strong(expected, kWriting, std::memory_order_acq_rel)) {
      return false;
    }
    value_.emplace(std::forward<Args>(args)...);
    state_.store(kSet, std::memory_order_release);
    return true;
  }

  // The value, or nullptr while the cell is unset.
  const T* get() const {
    return state_.load(std::memory_order_acquire) == kSet ? &*value_ : nullptr;
  }
  T* get() { return state_.load(std::memory_order_acquire) == kSet ? &*value_ : nullptr; }
  bool is_set() const { return get() != nullptr; }

 private:
  static constexpr int kEmpty = 0;
  static constexpr int kWriting = 1;
  static constexpr int kSet = 2;
  std::atomic<int> state_{kEmpty};
  std::optional<T> value_;
};

using corvane::util::Guarded;

using AppEvent = std::pair<std::string, std::string>;
using Services = std::vector<corvane::ServiceConnectionInformation>;

OnceCell<std::string>& SESSION_ID();
OnceCell<std::string>& DEVICE_ID();
// The handle is itself safe to use from any thread, so the cell needs no lock
// of its own once it is set.
OnceCell<std::shared_ptr<shell::AppHandle>>& APP_HANDLE();
OnceCell<std::filesystem::path>& APP_DATA_DIR();
OnceCell<bool>& FRONTEND_READY();
OnceCell<Guarded<bool>>& PREFLIGHT_ACKNOWLEDGED();
OnceCell<uint16_t>& CORVANE_HTTP_PORT();
Guarded<std::optional<AppEvent>>& LATEST_APP_EVENT();
Guarded<std::optional<Services>>& CONNECTION_INFO();
Guarded<uint32_t>& CONNECTION_INFO_POLLS();
// While start-up waits for the user to acknowledge failed system checks:
// the step texts the checks sent, in order, for a page loaded during the
// wait (a reload, a restart of the page), which sees only the newest event.
Guarded<std::optional<std::vector<std::string>>>& PREFLIGHT_PAUSE();
// What the move of the former app data left behind at this start (the text
// of its "migration:failed"), for a page loaded later, which sees only the
// newest event; a move given up for good says it at no later start.
Guarded<std::optional<std::string>>& MOVE_NOTICE();
OnceCell<std::shared_ptr<otlp::LoggerProvider>>& OTEL_LOGGER_PROVIDER();

// The device ID, else the session ID, else the empty text.
std::string device_id();

// The session ID, or the empty text while it is unset.
std::string session_id();

// An independent copy of the list, same order, every field copied.
Services clone_services(const Services& services);

// {"services":[{"host":...,"port":...,"name":... or null},...]}, compact.
std::string serialize_connection_info(const Services& services);

}  // namespace velmora_studio_lib
