/*
 * Validates and builds the parts of the messenger's separate origin. url_origin reduces a URL to a
 * lowercased scheme and authority. is_messenger_origin uses it to accept only canonical origins of
 * the app scheme, and the content security policy uses it to add the vendor script's origin.
 * resolve_messenger_asset limits what that origin serves to the host page and files under
 * /assets/.
 */
#include "shell/messenger_host.hpp"

#include <algorithm>
#include <cctype>

#include "shell/app_origin.hpp"

namespace velmora_studio_lib::shell {

namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  // The cast to unsigned char keeps tolower defined for bytes above 0x7F.
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

}  // namespace

std::string url_origin(std::string_view url) {
  const auto colon = url.find("://");
  if (colon == std::string_view::npos || colon == 0) return {};
  const std::string_view scheme = url.substr(0, colon);
  if (!std::isalpha(static_cast<unsigned char>(scheme.front()))) return {};
  for (char c : scheme) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return {};
  }
  const std::string_view rest = url.substr(colon + 3);
  const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  // User information never belongs in an origin we hand to a policy.
  if (authority.empty() || authority.find('@') != std::string_view::npos) return {};
  // Whitespace, ';', ',' and quotes are refused because the result is placed inside a policy's
  // source lists.
  for (char c : authority) {
    if (std::isspace(static_cast<unsigned char>(c)) || c == ';' || c == ',' || c == '\'' || c == '"') return {};
  }
  return lower(scheme) + "://" + lower(authority);
}

bool is_messenger_origin(std::string_view origin) {
  const std::string parsed = url_origin(origin);
  // The input must already be canonical: an uppercase scheme, or any path, makes the parsed text
  // differ, and the app's own origin is excluded.
  return parsed == origin && parsed.starts_with(std::string(kAppScheme) + "://") && parsed != kAppOrigin;
}

std::string messenger_content_security_policy(std::string_view messenger_origin, std::string_view script_url,
                                              std::string_view app_origin) {
  const std::string self = "'self' " + std::string(messenger_origin);
  // A script URL without a scheme and host adds no vendor origin, leaving only 'self' and the
  // messenger origin.
  const std::string vendor = url_origin(script_url);
  const std::string with_vendor = vendor.empty() ? self : self + " " + vendor;
  return "default-src 'none'; script-src " + with_vendor + "; style-src " + with_vendor +
         " 'unsafe-inline'; img-src " + with_vendor + " data: blob:; font-src " + with_vendor +
         " data:; connect-src " + with_vendor + "; frame-src " + with_vendor + "; media-src " + with_vendor +
         "; object-src 'none'; base-uri 'none'; form-action " + with_vendor + "; frame-ancestors " +
         std::string(app_origin);
}

std::optional<Asset> resolve_messenger_asset(const FrontendAssetTable& table, std::string_view path) {
  std::string key = percent_decode(path);
  // An empty path or "/" maps to the host page.
  if (key.empty() || key == "/") key = std::string(kMessengerHostPage);
  // ".." is checked after percent-decoding, so an encoded "%2e%2e" is caught as well.
  const bool asset = key.starts_with("/assets/") && key.find("..") == std::string::npos;
  if (key != kMessengerHostPage && !asset) return std::nullopt;
  auto bytes = table.get(key);
  if (!bytes) return std::nullopt;
  std::string mime = mime_type(key, *bytes);
  return Asset{key, std::move(*bytes), std::move(mime)};
}

}  // namespace velmora_studio_lib::shell
