#include "shell/context.hpp"
#include "shell/messenger_host.hpp"

#include <charconv>
#include <stdexcept>

#include "core/version.hpp"

namespace velmora_studio_lib::shell {
namespace {

// The default window icon: a violet rounded square with a lighter "V",
// computed into constant data at compile time.
constexpr IconPixels make_icon() {
  IconPixels pixels{};
  for (int y = 0; y < kIconSize; ++y) {
    for (int x = 0; x < kIconSize; ++x) {
      auto* px = &pixels[static_cast<size_t>((y * kIconSize + x) * 4)];
      int dx = x < 6 ? 6 - x : (x > 25 ? x - 25 : 0);
      int dy = y < 6 ? 6 - y : (y > 25 ? y - 25 : 0);
      bool inside = dx * dx + dy * dy <= 36;
      if (!inside) continue;  // transparent corner
      // The two strokes of the V meet at (16, 25).
      int left = 2 * (x - 7) - (y - 7);    // stroke from (7,7) down to (16,25)
      int right = 2 * (25 - x) - (y - 7);  // stroke from (25,7) down to (16,25)
      bool stroke = y >= 7 && y <= 25 && ((left >= -2 && left <= 2) || (right >= -2 && right <= 2));
      px[0] = stroke ? 0xee : 0x5b;
      px[1] = stroke ? 0xe8 : 0x3f;
      px[2] = stroke ? 0xff : 0xd6;
      px[3] = 0xff;
    }
  }
  return pixels;
}

constexpr IconPixels kDefaultIcon = make_icon();

void require_http_url(const std::string& url) {
  auto scheme_end = url.find("://");
  std::string scheme = scheme_end == std::string::npos ? "" : url.substr(0, scheme_end);
  if ((scheme != "http" && scheme != "https") || scheme_end + 3 >= url.size()) {
    throw std::invalid_argument("not an http(s) URL: " + url);
  }
}

}  // namespace

std::string Version::text() const {
  return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
}

std::optional<Version> parse_version(std::string_view text) {
  uint64_t parts[3];
  const char* cursor = text.data();
  const char* end = text.data() + text.size();
  for (int i = 0; i < 3; ++i) {
    if (cursor == end || *cursor < '0' || *cursor > '9') return std::nullopt;
    if (*cursor == '0' && cursor + 1 != end && cursor[1] >= '0' && cursor[1] <= '9') return std::nullopt;
    auto [next, ec] = std::from_chars(cursor, end, parts[i]);
    if (ec != std::errc()) return std::nullopt;
    cursor = next;
    if (i < 2) {
      if (cursor == end || *cursor != '.') return std::nullopt;
      ++cursor;
    }
  }
  if (cursor != end) return std::nullopt;
  return Version{parts[0], parts[1], parts[2]};
}

std::string content_security_policy(const std::vector<std::string>& connect_hosts,
                                    const std::string& help_widget_host,
                                    const std::string& messenger_origin) {
  const std::string self = "'self' " + std::string(kAppOrigin);
  // IPv4 loopback by number only, the same loopback the frames may come
  // from: the backend and the application's services listen there and
  // nowhere else. "localhost" is left out: it reaches IPv6 loopback first,
  // where any local program may listen on the same port.
  std::string connect = self + " http://127.0.0.1:* ws://127.0.0.1:*";
  for (const auto& host : connect_hosts) connect += " https://" + host;
  std::string frames = "http://127.0.0.1:*";
  if (!help_widget_host.empty()) frames += " https://" + help_widget_host;
  if (!messenger_origin.empty()) frames += " " + messenger_origin;
  return "default-src " + self + "; script-src " + self + "; worker-src " + self + "; style-src " + self +
         " 'unsafe-inline'; img-src " + self + " data: blob:; font-src " + self + " data:; media-src " +
         self + " blob:; connect-src " + connect + "; frame-src " + frames +
         "; object-src 'none'; base-uri " + self + "; form-action 'none'";
}

Context generate_context(FrontendAssetTable assets, const BuildSettings& settings,
                         const MessengerSettings& messenger) {
  AppConfig config;
  config.product_name = "Velmora Studio";
  config.identifier = "com.velmora.studio";

  WindowConfig window;
  window.label = "main";
  window.start_page = "index.html";
  window.title = "Velmora Studio";
  window.width = 1280;
  window.height = 720;
  config.windows.push_back(window);

  // By number, where the development server listens (frontend/vite.config.ts).
  config.dev_url = "http://127.0.0.1:1420/";
  require_http_url(config.dev_url);
  if (!messenger.origin.empty() && !is_messenger_origin(messenger.origin)) {
    throw std::invalid_argument("the messenger origin must be another host of the app's scheme");
  }
  const std::string csp =
      content_security_policy(settings.connect_hosts, settings.help_widget_host, messenger.origin);
  config.security.csp = csp;
  if (!messenger.origin.empty()) {
    config.security.messenger_origin = messenger.origin;
    // The development server's page stands in for the app's own.
    std::string ancestors(kAppOrigin);
    if (settings.use_dev_server) ancestors += " " + url_origin(config.dev_url);
    config.security.messenger_csp = messenger_content_security_policy(
        messenger.origin, messenger.script_url, ancestors);
  }
  config.frontend_dist = "../dist";
  config.bundle.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                         "icons/icon.ico"};
  config.bundle.external_bins = {"binaries/uv", "binaries/corvane", "binaries/realpath"};
  config.bundle.macos_minimum_system_version = "10.13";

  Json endpoints = Json::array();
  if (!settings.update_manifest_url.empty()) {
    require_http_url(settings.update_manifest_url);
    endpoints.push_back(settings.update_manifest_url);
  }
  config.plugins["updater"] = Json{{"endpoints", endpoints}, {"pubkey", settings.update_public_key}};
  config.plugins["deep-link"] =
      Json{{"desktop", Json{{"schemes", Json::array({std::string(kAppScheme), "velmora-studio"})}}}};

  AppPackageInfo package;
  package.name = "Velmora Studio";
  auto version = parse_version(APP_VERSION);
  if (!version) throw std::invalid_argument("the package version does not parse");
  package.version = *version;
  package.authors = "you";
  package.description = "Desktop app";
  package.package_name = "velmora-studio";

  Context context;
  context.config = std::move(config);
  context.package_info = std::move(package);
  context.default_window_icon = &kDefaultIcon;
  context.assets = assets;
  context.capability = main_window_capability(settings.identity_api_host);
  context.use_dev_server = settings.use_dev_server;
  return context;
}

std::vector<std::string> page_origins(const Context& context) {
  std::vector<std::string> origins{std::string(kAppOrigin)};
  if (context.use_dev_server) origins.push_back(url_origin(context.config.dev_url));
  return origins;
}

}  // namespace velmora_studio_lib::shell
