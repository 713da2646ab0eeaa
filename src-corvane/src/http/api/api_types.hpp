#pragma once
// What the HTTP API's handlers take and give: the request's headers and an
// answer made of a status and an optional JSON body. The HTTP server turns
// these into wire responses; handlers never see the transport.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/beast/core/string.hpp>
#include <nlohmann/json.hpp>

#include "http/api/json_text.hpp"

namespace corvane::http_server::api {

// Request headers; names compare without regard to ASCII case.
class Headers {
 public:
  void add(std::string name, std::string value) { entries_.emplace_back(std::move(name), std::move(value)); }

  // The first value of the named header, if any.
  std::optional<std::string> get(std::string_view name) const {
    for (const auto& [key, value] : entries_) {
      if (boost::beast::iequals(boost::beast::string_view(key.data(), key.size()),
                                boost::beast::string_view(name.data(), name.size()))) {
        return value;
      }
    }
    return std::nullopt;
  }

  const std::vector<std::pair<std::string, std::string>>& entries() const { return entries_; }

 private:
  std::vector<std::pair<std::string, std::string>> entries_;
};

// A handler's answer: sent with `status`; `body` written as compact JSON with
// the content type application/json, or no body at all when absent. The body
// keeps its members in insertion order, so that records are written with
// their fields in declaration order; a generic nlohmann::json value converts
// into it with its members in ascending key order.
struct ApiResponse {
  int status = 200;
  std::optional<nlohmann::ordered_json> body;
  // The body already written as compact JSON (see json_text.hpp), by
  // handlers whose answers are too large to build as a tree first; sent
  // instead of `body` when set.
  std::optional<std::string> body_json = std::nullopt;

  // The body as sent: body_json, or else body as compact JSON; "" for none.
  std::string wire_body() const {
    if (body_json) return *body_json;
    return body ? compact_json(*body) : std::string();
  }
};

}  // namespace corvane::http_server::api
