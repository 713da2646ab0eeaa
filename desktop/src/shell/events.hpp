#pragma once
// Events from the native side to the pages: which events each web view's
// page listens to (so that nothing is sent to a page that does not care, a
// log line for every log record included), and the script that hands a
// batch of events to the page's bridge.

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/shell.hpp"

namespace velmora_studio_lib::shell {

// Letters, digits, "-", "/", ":" and "_"; at least one character.
bool valid_event_name(std::string_view name);

// "invalid event name `<name>`: ..." for a name that valid_event_name refuses.
std::string invalid_event_message(std::string_view name);

struct PendingEvent {
  std::string event;
  Json payload;
};

// The listeners of every web view, by label. Main thread only.
class EventHub {
 public:
  void listen(const std::string& webview, const std::string& event, uint64_t handler);
  void unlisten(const std::string& webview, const std::string& event, uint64_t handler);
  // A new document in the web view: its former page's listeners are gone.
  void reset(const std::string& webview);
  // The events of `batch` that the web view's page listens to, in order.
  std::vector<const PendingEvent*> for_webview(const std::string& webview,
                                               const std::vector<PendingEvent>& batch) const;

 private:
  std::map<std::string, std::map<std::string, std::set<uint64_t>>> listeners_;
};

// The script, run in the bridge's own script world, that delivers the
// events to the page: one call with the whole batch as JSON text.
std::string delivery_script(const std::vector<const PendingEvent*>& events);

}  // namespace velmora_studio_lib::shell
