#pragma once
// The application menu's zoom items, turned into front-end events.

#include "shell/shell.hpp"

namespace velmora_studio_lib::menu_handler {

// "zoom_in", "zoom_out" and "zoom_reset" send `zoom-in`, `zoom-out` and
// `zoom-reset` with the payload null; every other id is ignored.
void handle_menu_event(shell::AppHandle& app, const shell::MenuEvent& event);

}  // namespace velmora_studio_lib::menu_handler
