#pragma once
// The live-support messenger's own origin: a second host of the app's
// scheme that serves only our messenger host page and the built assets it
// loads, under a policy that admits the vendor's script. The app's page
// frames it; the vendor's code therefore never runs beside the bridge.

#include <optional>
#include <string>
#include <string_view>

#include "shell/assets.hpp"

namespace velmora_studio_lib::shell {

inline constexpr std::string_view kMessengerHostPage = "/messenger-host.html";

// "scheme://host[:port]" of an absolute URL, scheme and host lowercased;
// empty when the text has no scheme and host.
std::string url_origin(std::string_view url);

// Whether `origin` can be the messenger's origin: the app's scheme with a
// host other than the app's own.
bool is_messenger_origin(std::string_view origin);

// The policy of the messenger host page: its own scripts and styles plus
// whatever the vendor's script origin serves, framed only by the app.
std::string messenger_content_security_policy(std::string_view messenger_origin, std::string_view script_url,
                                              std::string_view app_origin);

// The answer on the messenger's origin for `path` (still percent-encoded):
// "/" and the host page give the host page, "/assets/..." a built asset;
// anything else nothing, with no fallback page.
std::optional<Asset> resolve_messenger_asset(const FrontendAssetTable& table, std::string_view path);

}  // namespace velmora_studio_lib::shell
