#include "shell/plugins/common/url_scope.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>

#include "shell/plugins/common/glob.hpp"

namespace velmora_studio_lib::shell::plugins::common {
namespace {

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

std::optional<std::string> part(CURLU* url, CURLUPart which, unsigned int flags = 0) {
  char* text = nullptr;
  if (curl_url_get(url, which, &text, flags) != CURLUE_OK) return std::nullopt;
  std::string value(text);
  curl_free(text);
  return value;
}

std::vector<std::string> url_entries(const nlohmann::json& list) {
  std::vector<std::string> patterns;
  if (!list.is_array()) return patterns;
  for (const auto& entry : list) {
    if (entry.is_object() && entry.contains("url") && entry["url"].is_string()) {
      patterns.push_back(entry["url"].get<std::string>());
    }
  }
  return patterns;
}

bool valid_scheme(const std::string& scheme) {
  return !scheme.empty() && std::isalpha(static_cast<unsigned char>(scheme[0])) &&
         std::all_of(scheme.begin(), scheme.end(), [](unsigned char c) {
           return std::isalnum(c) || c == '+' || c == '-' || c == '.';
         });
}

// A segment spelled as "." or ".." with percent-encoded dots, which a
// server may take for the real thing although the URL parser did not.
bool encoded_dot_segment(const std::string& path) {
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    const std::string segment = lower(path.substr(start, end - start));
    if (segment.find("%2e") != std::string::npos) {
      std::string dots = segment;
      for (size_t at; (at = dots.find("%2e")) != std::string::npos;) dots.replace(at, 3, ".");
      if (dots == "." || dots == "..") return true;
    }
    start = end + 1;
  }
  return false;
}

}  // namespace

std::optional<std::string> normalise_url(const std::string& url) {
  const size_t colon = url.find(':');
  if (colon == std::string::npos || !valid_scheme(url.substr(0, colon))) return std::nullopt;
  const std::string scheme = lower(url.substr(0, colon));
  // Blanks, controls and backslashes are read differently by different
  // parsers (a browser takes a backslash for "/"), so no reading of them is
  // trusted.
  if (std::any_of(url.begin(), url.end(), [](unsigned char c) { return c < 0x21 || c == 0x7f || c == '\\'; })) {
    return std::nullopt;
  }
  // mailto:, tel: and the like have no host or path to normalise.
  if (url.compare(colon, 3, "://") != 0) return scheme + url.substr(colon);
  std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return std::nullopt;
  }
  const auto host = part(parsed.get(), CURLUPART_HOST);
  if (!host || host->empty()) return std::nullopt;
  // A user name in front of the host mostly serves to disguise the host.
  if (part(parsed.get(), CURLUPART_USER) || part(parsed.get(), CURLUPART_PASSWORD)) return std::nullopt;
  std::string normal = scheme + "://" + lower(*host);
  if (const auto port = part(parsed.get(), CURLUPART_PORT, CURLU_NO_DEFAULT_PORT)) normal += ":" + *port;
  const std::string path = part(parsed.get(), CURLUPART_PATH).value_or("/");
  if (encoded_dot_segment(path)) return std::nullopt;
  normal += path;
  if (const auto query = part(parsed.get(), CURLUPART_QUERY)) normal += "?" + *query;
  return normal;
}

UrlScope UrlScope::from_json(const nlohmann::json& allow, const nlohmann::json& deny) {
  return UrlScope(url_entries(allow), url_entries(deny));
}

UrlScope UrlScope::joined(const UrlScope& other) const {
  UrlScope both = *this;
  both.allow_.insert(both.allow_.end(), other.allow_.begin(), other.allow_.end());
  both.deny_.insert(both.deny_.end(), other.deny_.begin(), other.deny_.end());
  return both;
}

bool UrlScope::allows(const std::string& url) const {
  const auto normal = normalise_url(url);
  if (!normal) return false;
  const auto matches = [&](const std::string& pattern) { return match_url_pattern(pattern, *normal); };
  return std::none_of(deny_.begin(), deny_.end(), matches) && std::any_of(allow_.begin(), allow_.end(), matches);
}

}  // namespace velmora_studio_lib::shell::plugins::common
