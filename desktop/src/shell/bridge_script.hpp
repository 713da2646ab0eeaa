#pragma once
// The two scripts that make up the page's side of the bridge.
//
// The message handler that reaches the native side is registered in a
// script world of its own, and only the top frame of an application page
// gets a script in that world. Page code, in the page's own world, talks to
// it through DOM events on the top document, which no frame of another
// origin can reach. A frame of any origin (the app preview, a help widget)
// therefore has no way to the native side. A handler in the page's own
// world, the one any frame could find, answers every message with a
// refusal and logs it.

#include <string_view>

namespace velmora_studio_lib::shell {

inline constexpr std::string_view kScriptWorld = "velmora-shell";
inline constexpr std::string_view kBridgeHandler = "velmoraShellBridge";
inline constexpr std::string_view kRefusingHandler = "velmoraShell";
inline constexpr std::string_view kDeliverFunction = "globalThis.__velmoraShellDeliver";

// Defines window.__VELMORA_SHELL__ with invoke(cmd, args, headers?) and
// listen(event, handler) in the page's world.
std::string_view page_world_script();

// Forwards the page's requests to the handler and hands replies and events
// back, in the bridge's world.
std::string_view bridge_world_script();

}  // namespace velmora_studio_lib::shell
