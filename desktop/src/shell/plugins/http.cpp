// The http plugin: HTTP requests made for the web view, within the URL scope of its grant.
#include "shell/plugins/plugins.hpp"

namespace velmora_studio_lib::shell::plugins::http {

std::unique_ptr<Plugin> init() {
  return std::make_unique<UnavailablePlugin>(
      "http", std::initializer_list<std::string_view>{"fetch", "fetch_cancel", "fetch_cancel_body",
                                                      "fetch_read_body", "fetch_send"});
}

}  // namespace velmora_studio_lib::shell::plugins::http
