#include "shell/events.hpp"

#include <cctype>

#include "shell/bridge_script.hpp"

namespace velmora_studio_lib::shell {

bool valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    if (!std::isalnum(c) && c != '-' && c != '/' && c != ':' && c != '_') return false;
  }
  return true;
}

std::string invalid_event_message(std::string_view name) {
  return "invalid event name `" + std::string(name) +
         "`: only letters, digits, `-`, `/`, `:` and `_` are allowed";
}

void EventHub::listen(const std::string& webview, const std::string& event, uint64_t handler) {
  listeners_[webview][event].insert(handler);
}

void EventHub::unlisten(const std::string& webview, const std::string& event, uint64_t handler) {
  auto view = listeners_.find(webview);
  if (view == listeners_.end()) return;
  auto handlers = view->second.find(event);
  if (handlers == view->second.end()) return;
  handlers->second.erase(handler);
  if (handlers->second.empty()) view->second.erase(handlers);
}

void EventHub::reset(const std::string& webview) { listeners_.erase(webview); }

std::vector<const PendingEvent*> EventHub::for_webview(const std::string& webview,
                                                       const std::vector<PendingEvent>& batch) const {
  std::vector<const PendingEvent*> wanted;
  auto view = listeners_.find(webview);
  if (view == listeners_.end()) return wanted;
  for (const auto& pending : batch) {
    if (view->second.contains(pending.event)) wanted.push_back(&pending);
  }
  return wanted;
}

std::string delivery_script(const std::vector<const PendingEvent*>& events) {
  Json batch = Json::array();
  for (const auto* pending : events)
    batch.push_back(Json{{"event", pending->event}, {"payload", pending->payload}});
  // The batch travels as one JSON text; a JSON string is also a valid
  // JavaScript string literal, so the page's values cannot turn into code.
  const std::string text = batch.dump(-1, ' ', false, Json::error_handler_t::replace);
  return std::string(kDeliverFunction) + "(" +
         Json(text).dump(-1, ' ', false, Json::error_handler_t::replace) + ");";
}

}  // namespace velmora_studio_lib::shell
