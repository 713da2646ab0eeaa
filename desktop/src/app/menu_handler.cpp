/*
 * Looks up a menu event's id in a fixed three-entry table and emits the paired front-end event
 * with a null payload. The first match ends the search, and a failed emit is only logged.
 */
#include "app/menu_handler.hpp"

#include <array>
#include <string_view>

#include "util/logging.hpp"

namespace velmora_studio_lib::menu_handler {
namespace {

struct ZoomItem {
  std::string_view menu_id;
  std::string_view event;
};

constexpr std::array<ZoomItem, 3> kZoomItems = {{
    {"zoom_in", "zoom-in"},
    {"zoom_out", "zoom-out"},
    {"zoom_reset", "zoom-reset"},
}};

}  // namespace

void handle_menu_event(shell::AppHandle& app, const shell::MenuEvent& event) {
  for (const auto& item : kZoomItems) {
    if (event.id != item.menu_id) continue;
    auto sent = app.emit(item.event, nullptr);
    if (!sent) {
      CORVANE_WARN("velmora_studio_lib::menu_handler", "Failed to emit ", item.event,
                   " event: ", sent.error());
    }
    // Ids are unique in the table, so stopping at the first match skips nothing.
    return;
  }
}

}  // namespace velmora_studio_lib::menu_handler
