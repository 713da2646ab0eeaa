#pragma once
// The URL half of a command's permission scope: the "url" entries of its
// allow and deny lists. A URL is compared in its normalised form (scheme and
// host in lower case, no user name or password, "." and ".." segments
// resolved), so that no spelling of a URL reaches another host or path than
// the one a pattern names.

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace velmora_studio_lib::shell::plugins::common {

class UrlScope {
 public:
  UrlScope() = default;
  UrlScope(std::vector<std::string> allow, std::vector<std::string> deny)
      : allow_(std::move(allow)), deny_(std::move(deny)) {}

  // From allow and deny lists of objects such as {"url": "https://host/*"};
  // entries without a "url" text are skipped.
  static UrlScope from_json(const nlohmann::json& allow, const nlohmann::json& deny);
  // The union of two scopes (a command's own and its plugin's global one).
  UrlScope joined(const UrlScope& other) const;

  // True when the URL matches an allow pattern and no deny pattern.
  bool allows(const std::string& url) const;

 private:
  std::vector<std::string> allow_;
  std::vector<std::string> deny_;
};

// The normalised form the patterns are matched against, or nullopt for text
// that is no absolute URL.
std::optional<std::string> normalise_url(const std::string& url);

}  // namespace velmora_studio_lib::shell::plugins::common
