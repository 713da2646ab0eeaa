// What the build fixed for the shell (CMake cache values, in the generated
// build_settings.hpp). Compiled into each program rather than into the
// shell's library, so that a program may fix a setting for itself: the
// window test's probe of the development server's origin turns that one on.

#include <string>
#include <string_view>
#include <vector>

#include "build_settings.hpp"
#include "shell/context.hpp"

#ifndef VELMORA_USE_DEV_SERVER
#error "the program's target defines VELMORA_USE_DEV_SERVER (0 or 1)"
#endif

namespace velmora_studio_lib::shell {
namespace {

std::vector<std::string> split_list(std::string_view text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(',', start);
    if (end == std::string_view::npos) end = text.size();
    std::string item(text.substr(start, end - start));
    if (!item.empty()) out.push_back(item);
    start = end + 1;
  }
  return out;
}

}  // namespace

BuildSettings build_settings() {
  return {VELMORA_IDENTITY_API_HOST, VELMORA_UPDATE_MANIFEST_URL,
          VELMORA_UPDATE_PUBLIC_KEY, split_list(VELMORA_CSP_CONNECT_HOSTS),
          VELMORA_HELP_WIDGET_HOST,  VELMORA_USE_DEV_SERVER != 0};
}

MessengerSettings messenger_build_settings() {
  return {VELMORA_MESSENGER_ORIGIN, VELMORA_MESSENGER_SCRIPT_URL};
}

}  // namespace velmora_studio_lib::shell
