#pragma once
// Where the main window's top frame may go: only to the application's own
// origins. A page of ours that runs hostile script can read any file the
// read scope allows; were its top frame free to leave, it could carry such
// a file off in the address of another site's page (a location change, a
// form, a refresh). Links to other sites open in the system browser
// through the opener instead.
//
// The rule is a list of WebKit content rules rather than a navigation
// policy: only the web and network processes know which frame a load is
// for, and they apply these rules before a request leaves.

#include <string>
#include <vector>

namespace velmora_studio_lib::shell {

// The content rule list (JSON) that blocks every document load of the top
// frame except those of `origins` ("scheme://host[:port]"); the frames of
// the page are not touched.
std::string top_frame_rules(const std::vector<std::string>& origins);

}  // namespace velmora_studio_lib::shell
