#pragma once
// Where the bridge's user scripts run. WebKitGTK's allow-list patterns never
// match a pattern with a port, while one without a port matches every port;
// so the patterns name scheme and host only, and each script compares the
// document's scheme, host and port with the allowed origins itself.

#include <string>
#include <string_view>
#include <vector>

namespace velmora_studio_lib::shell {

// "scheme://host/*" for each origin ("scheme://host[:port]"), the port left
// out; each pattern once, in the order of the origins.
std::vector<std::string> user_script_patterns(const std::vector<std::string>& origins);

// `script`, run only when the document's scheme, host and port are those of
// one of `origins` ("scheme://host[:port]", as url_origin gives them).
std::string origin_guarded(std::string_view script, const std::vector<std::string>& origins);

// The preview frames' agent: the front end's file among the embedded ones,
// and the documents it is offered to, http on 127.0.0.1 on any port (the
// preview's server takes whatever port is free; the page never frames it
// under "localhost", which reaches IPv6 loopback first). The agent itself
// starts only in a child frame of such an address, so the page of a
// development server on 127.0.0.1 gets it too and leaves it idle.
inline constexpr std::string_view kFrameAgentKey = "/frame-agent.js";
std::vector<std::string> frame_agent_patterns();

}  // namespace velmora_studio_lib::shell
