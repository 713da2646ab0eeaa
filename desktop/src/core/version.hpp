#pragma once

#include <string_view>

namespace velmora_studio_lib {

// The version the application reports everywhere (analytics, OTLP records,
// the studio state file).
inline constexpr std::string_view APP_VERSION = "0.0.60";

}  // namespace velmora_studio_lib
