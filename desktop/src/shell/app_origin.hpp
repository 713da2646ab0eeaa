#pragma once
// The application's origin as the web view sees it: apart from the context,
// so that the messenger's origin rules can use it without the context's
// interface.

#include <string_view>

namespace velmora_studio_lib::shell {

inline constexpr std::string_view kAppScheme = "app";
inline constexpr std::string_view kAppOrigin = "app://localhost";

}  // namespace velmora_studio_lib::shell
